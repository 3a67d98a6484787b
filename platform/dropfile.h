// BBS drop files and the kit's configuration file VEL.CTL.
//
// Drop files (line numbers from 1; lines may end in CR, LF or CR LF; missing lines take
// the defaults below, extra lines are ignored):
//   DOOR32.SYS    1 comm type (0 local/stdio, 1 serial, 2 telnet socket), 2 handle,
//                 6 real name, 9 minutes left, 11 node
//   DOOR.SYS      1 COM port ("COM0:" local), 4 node, 10 full name, 18 seconds left,
//                 19 minutes left; line 14 (the password) is never kept
//   DORINFOn.DEF  4 COM port, 7 first name, 8 last name, 12 minutes left
// The caller's name is the real name, never the alias (DOOR32.SYS line 7: an alias could be
// another caller's real name). It loses its control characters (C0, DEL and C1, see
// cp437.h), is split at its first blank into first and last name and upper-cased (a-z
// only); joined with a blank it must fit in 30 characters, or the door refuses the caller
// (two long names cut to 30 would be one player).
//
// VEL.CTL: "keyword value" lines, keywords in any case, ";" starts a comment:
//   DROPFILE path        drop file, or a node directory to look in
//   LOCAL                refused: local mode comes only from -L on the command line
//   ENCODING cp437|utf8  output to the caller
//   INACTIVITY seconds   inactivity timeout, 0 = none (default 300)
//   STATUSLINE yes|no    the local status line on row 25 (default yes)
//   STATFORE n, STATBACK n   its colours (default 15 on 1)
//   SLOWOK yes|no        pause on large screens
//   ESMOK yes|no         kept for the game; no meaning here
//   NODE n               node number when nothing else gives one
//   LOG yes|no           a block per start in VEL/DATA/VELGAME.LOG (as -V)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum DROPKIND { DROP_NONE = 0, DROP_DOOR32, DROP_DOORSYS, DROP_DORINFO };

struct DROPINFO {
  DROPKIND KIND = DROP_NONE;
  int COMMTYPE = 0;       // 0 local / standard I/O, 1 serial, 2 telnet socket
  long HANDLE = -1;       // DOOR32.SYS line 2
  bool LOCALCALL = false; // COM0 in DOOR.SYS / DORINFO
  std::string RAWNAME;    // the name as the file gives it
  std::string FIRSTNAME, LASTNAME;
  bool ALIASONLY = false; // DOOR32.SYS: no real name, only an alias
  long SECONDSLEFT = 60L * 60;  // default one hour when the file gives nothing
  int NODE = 0;           // 0 = not given
};

// Parses one drop file of the given kind. False when the text is no such drop file
// (empty, or no caller name at all).
bool parse_door32(const std::string& text, DROPINFO& out);
bool parse_doorsys(const std::string& text, DROPINFO& out);
bool parse_dorinfo(const std::string& text, DROPINFO& out);
// The kind of a drop file from its name, case ignored (DORINFO1.DEF .. DORINFOz.DEF).
DROPKIND dropfile_kind(const std::string& filename);
// What the door takes from line n of a drop file of that kind (for the start-up log);
// nullptr for a line it does not use. SECRET: the line is never shown (the password).
struct DROPLINE {
  DROPKIND KIND;
  int LINE;
  const char* MEANING;
  bool SECRET;
};
const DROPLINE* dropfile_line(DROPKIND kind, int line);
// Parses by the kind of the file name.
bool parse_dropfile(const std::string& filename, const std::string& text, DROPINFO& out);

// The caller's real name made safe and split (see above). False when it does not fit in
// 30 characters joined; first and last then hold it cut.
bool split_caller_name(const std::string& raw, std::string& first, std::string& last);

// The drop files at path: path itself when it is a file; in a directory, every DOOR32.SYS,
// DOOR.SYS and DORINFO*.DEF in any case, newest first (a BBS that writes one kind leaves
// the others of earlier callers behind), and among equally new ones DOOR32.SYS, DOOR.SYS,
// DORINFO1.DEF, the other DORINFO*.DEF. MTIMENS: modification time in nanoseconds.
struct DROPCANDIDATE {
  std::string PATH;
  int64_t MTIMENS;
  int RANK;
};
std::vector<DROPCANDIDATE> list_dropfiles(const std::string& path);
// The first of list_dropfiles, "" if none.
std::string find_dropfile(const std::string& path);

struct DOORCONFIG {
  std::string DROPFILE;
  int ENCODING = -1;       // -1 not set, 0 CP437, 1 UTF-8
  int INACTIVITY = 300;    // seconds, 0 = none
  bool STATUSLINE = true;
  int STATFORE = 15, STATBACK = 1;
  int SLOWOK = -1;         // -1 not set
  bool ESMOK = false;
  int NODE = 0;
  bool LOG = false;        // a block per start in VEL/DATA/VELGAME.LOG
};

// The keywords VEL.CTL knows, with the form of their value and what holds when a keyword is
// left out; parse_velctl takes exactly these (any other keyword is reported).
struct velctl_keyword {
  const char* name;
  const char* value;
  const char* otherwise;
};
extern const velctl_keyword VELCTL_KEYWORDS[];
extern const int NVELCTL_KEYWORDS;

// Parses VEL.CTL. Every line it cannot use is reported in errors (with its number) and
// otherwise skipped; the values keep their defaults.
void parse_velctl(const std::string& text, DOORCONFIG& cfg, std::vector<std::string>& errors);

// Splits text into lines at CR, LF or CR LF (no final empty line).
std::vector<std::string> split_lines(const std::string& text);
