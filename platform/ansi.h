// ANSI colour sequences for the 16 PC text colours (plus blink).
//
// A PC colour is a foreground 0..31 (8..15 bright, 16..31 blinking) on a background 0..7.
// On the wire: foreground 0..7 -> 30, 34, 32, 36, 31, 35, 33, 37; background 0..7 ->
// 40, 44, 42, 46, 41, 45, 43, 47; bright -> 1; blink -> 5. Only these codes and 0 are
// sent (what ANSI.SYS-class terminals know): to turn bright or blink off the sequence
// resets with 0 and sets what remains. After a reset the terminal stands at light grey (7)
// on black (0).
#pragma once

#include <string>

// The ANSI colour digit (0..7) of PC colour c (only c & 7 counts).
int ansi_color_digit(int c);

// Appends the shortest ESC [ ... m that takes a terminal at from_fore on from_back to
// to_fore on to_back: only the attributes that change, or "0;" and the wanted ones when
// that is shorter or an attribute goes off. Appends nothing when nothing changes. known = false means the
// terminal's state is not known: the full form ("0" and the wanted attributes) is sent.
void ansi_color_change(std::string& out, bool known, int from_fore, int from_back, int to_fore,
                       int to_back);

// Length in bytes of the sequence ansi_color_change would append.
int ansi_color_change_length(bool known, int from_fore, int from_back, int to_fore, int to_back);
