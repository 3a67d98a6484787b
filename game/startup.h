// Pieces of VELGAME's start-up: the root path from the command line, the intro screen
// and the welcome banner.
#pragma once

#include <string>
#include <vector>

// The root path from the game's parameters (the kit's options already removed): the
// first parameter beginning with /Z (after upper-casing a-z) gives it, with a separator
// appended when it has none; /Z alone, or no /Z, gives "./". Later parameters are not
// examined; other parameters are ignored.
std::string root_path_of(const std::vector<std::string>& params);

// The intro screen "vel/menu/train.ans" below the root path: 3825 bytes of it (NUL
// padded), then PAUSE. A file that cannot be opened shows nothing.
void show_intro(const std::string& gamefilepath);

// The welcome banner, rows 1..5 of a cleared screen, light grey on black.
void show_banner();
