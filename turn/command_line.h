// VELTURN's command line. Every parameter is upper-cased before it is looked at.
//   "/Z" + path  the root path of all files; the first one wins; a separator is appended
//                when the path does not end in one. Without it (or for a bare "/Z") the
//                root is the current directory, "./".
//   "/A..."      every game from 1 to the newest game minus 1
//   "/N..."      the newest game too (the one still taking players) once a player has
//                joined it: beside /A every game, alone the newest game only, beside game
//                numbers those and the newest
//   anything else  a game number: its first two characters read as a number 1..99,
//                  otherwise the parameter is skipped
//   none         game 1
#pragma once

#include <string>
#include <vector>

inline constexpr const char* DEFAULTROOT = "./";

std::vector<std::string> upper_params(int argc, char** argv);
// Leaves path unchanged when no parameter is "/Z...".
void GETFILEPATH(const std::vector<std::string>& params, std::string& path);
void GETALLOKPARM(const std::vector<std::string>& params, bool& flag);
// True when a parameter starts with "/N".
void GETNEWESTPARM(const std::vector<std::string>& params, bool& flag);
// The game number named by a parameter; false when its first two characters are not a
// number or the number is not 1..99.
bool param_game_number(const std::string& param, int& game);
