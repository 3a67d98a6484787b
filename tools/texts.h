// The installation's texts: help, menu and intro screen files and the door
// kit's VEL.CTL, built from the sources in data/texts/.
#pragma once

#include <string>
#include <string_view>

// Writes VEL/Help/help0..3.txt, VEL/Menu/Menu1.txt, VEL/Menu/train.ans and
// VEL.CTL under root from the sources in srcdir, creating the directories it
// needs. Names are matched ignoring case (platform/dosname.h), so the intro's
// "vel/menu" is the same directory as "VEL\Menu", and an existing "VEL/Data"
// of the world is reused. An existing VEL.CTL is kept: it is the sysop's.
// Reports each failure on stderr and returns false.
bool velsetup_write_texts(const char* root, const char* srcdir);

// Converts UTF-8 text to CP437 bytes. On a malformed sequence or a character
// CP437 lacks, returns false and sets error to "line N: ...".
bool text_to_cp437(std::string_view in, std::string& out, std::string& error);

// Builds the intro screen from its source: UTF-8 picture lines in which
// {F} sets foreground F (0..15) and {F/B} foreground F on background B
// (0..7); "{{" is a literal brace. The screen starts at the home position
// in 7 on 0 (the door clears it so), rows end in CR LF (none after the last),
// colours are sent only when they change, blanks on black are skipped with a
// cursor move, and the screen ends in 7 on 0 again so the door's idea of the
// colours stays true. At most 23 rows of 79 columns: the door's pause prompt
// comes below, and the bottom row is the kit's status line. Returns false
// with error set on bad input.
bool build_intro(std::string_view source, std::string& out, std::string& error);
