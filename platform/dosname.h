// DOS-style file names on a case-sensitive Linux file system.
//
// The programs build names the DOS way: a root path followed by a relative name such as
// "VEL\DATA\Game.dat" or "VEL\Data\MAP07.dat". dos_resolve() turns such a name into the
// host path that names the same file:
//   - "\" and "/" both separate components; a leading separator makes the name absolute
//     (looked up from "/"), otherwise it is relative to the current directory;
//   - every component is looked up in its directory ignoring ASCII case; the one entry
//     that matches gives the spelling used ("VEL\Data" and "VEL\DATA" reach the same
//     directory, whichever way the installation spelled it);
//   - a component that does not exist (yet) keeps the spelling given, and so does every
//     component after it (a file about to be created gets the name as the program wrote it);
//   - "." and ".." are kept as they are; empty components (doubled separators) are dropped;
//   - a component that exists in two or more spellings ("Game.dat" and "GAME.DAT") is an
//     error naming both: picking one would let two programs use different files.
// The name is never truncated. No directory is created.
#pragma once

#include <string>

// Resolves a DOS-style name. Returns true with the host path in host; false when a
// component exists in more than one spelling, with a text naming two of them in error.
bool dos_resolve(const std::string& dosname, std::string& host, std::string& error);
