// Reading a text file whole, safely: the one routine every program uses for the files it
// reads as text (drop files, VEL.CTL, help, menus, newspapers, the intro screen, the
// installation builder's sources).
//
// The file is opened without blocking (a FIFO or a device never stalls the program) and
// without becoming a controlling terminal, and used only when it is a regular file. It is
// read up to a limit that fits its kind; a longer file is refused without being read
// (TEXT_WHOLE) or only its first limit bytes are kept (TEXT_HEAD, the intro screen).
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t TEXT_LIMIT_SMALL = 64 * 1024;        // drop files, VEL.CTL
inline constexpr size_t TEXT_LIMIT_LARGE = 4 * 1024 * 1024;  // help, news, menus, sources

enum TEXTSTATUS {
  TEXT_OK = 0,
  TEXT_CANNOT_OPEN,   // errno-like cause in err (ENOENT for a missing file)
  TEXT_NOT_REGULAR,   // a directory, FIFO, device or socket
  TEXT_TOO_LARGE,     // more than the limit (TEXT_WHOLE only)
  TEXT_READ_FAILED,   // a read error; cause in err
};
enum TEXTMODE { TEXT_WHOLE, TEXT_HEAD };

struct TEXTREAD {
  TEXTSTATUS STATUS = TEXT_OK;
  int ERR = 0;
};

// Reads host_path into out (cleared first). out holds the text only when TEXT_OK.
TEXTREAD read_text_file(const std::string& host_path, size_t limit, std::string& out,
                        TEXTMODE mode = TEXT_WHOLE);

// The cause of a failed read in a few words, for one line naming the file:
// "not a regular file", "larger than 64 KiB", or strerror of the cause.
std::string text_problem(const TEXTREAD& r, size_t limit);
