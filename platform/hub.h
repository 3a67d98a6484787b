// The door as a hub: one installation many BBSes send their callers to. The BBS (a
// "member system") connects its caller over rlogin or telnet; the system's socket
// activation (a systemd socket with Accept=yes, or inetd) starts one velgame -H per
// connection, the connection on standard I/O or an inherited socket. No drop file: the
// caller's name and system come from the handshake, the time left from the hub's
// configuration.
//
// The hub's configuration, VEL/HUB.CTL below the root path (text; "#" at a line's start or
// after a blank starts a comment):
//   SYSTEM <tag> <secret> <most callers at once> [<minutes a visit>]
//   HANDSHAKE <seconds>          how long a connection may take to say who it is (10)
// A tag is 1..4 letters and digits (kept upper case, compared ignoring case); a secret
// 1..64 printable characters without blanks; callers 1..999; minutes 1..1440 (60).
//
// The rlogin handshake (RFC 1282): NUL, client user, NUL, server user, NUL,
// terminal/speed, NUL; the hub answers one NUL. Following the rlogin convention of door
// game servers, the client-user field carries the system's secret and the server-user
// field the caller: "[TAG]Name", the tag in brackets before the name.
// The telnet entry asks for the same two things as lines: "Login: " ([TAG]Name) and
// "Password: " (the secret, not echoed).
//
// Refusals (an unknown tag, a wrong secret, a handshake that is late, too long or
// malformed, a name that does not fit): one line to the connection, one line in
// VEL/DATA/VELGAME.LOG, never the secret. Each refusal counts against the caller's
// address (VEL/DATA/HUBFAIL.TXT); while an address has recent failures every answer to it
// waits hub_delay_ms first. A system's callers beyond its limit get one line and the door
// ends; a caller holds one of the system's lines (a lock on one byte of
// VEL/DATA/HUB<tag>.LCK) for the whole visit, given back by the kernel whatever way the
// door ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct hub_system {
  std::string tag;     // upper case
  std::string secret;
  int callers = 1;     // most at once
  int minutes = 60;    // time a visit gets
};

struct hub_config {
  std::vector<hub_system> systems;
  int handshake_seconds = 10;
  const hub_system* find(const std::string& tag) const;  // ignoring case; nullptr
};

// Parses VEL/HUB.CTL's text; a line it cannot use is described in problems (with its
// number) and skipped.
hub_config parse_hub_config(const std::string& text, std::vector<std::string>& problems);

// The four fields of an rlogin handshake.
struct rlogin_fields {
  std::string client_user, server_user, terminal;
};
enum class rlogin_parse { INCOMPLETE, DONE, MALFORMED };
// Reads the handshake from the bytes received so far; used is the handshake's length
// when DONE (the bytes after it are the caller's first keys).
rlogin_parse parse_rlogin(const std::string& bytes, rlogin_fields& out, size_t& used);
// The longest handshake taken (a longer one is refused as too long).
inline constexpr size_t RLOGIN_MAX = 512;

// "[TAG]Name" split; false when there is no tag of 1..4 letters and digits or no name.
bool split_hub_user(const std::string& field, std::string& tag, std::string& name);

// A terminal type that asks for UTF-8 ("xterm-utf8", "ansi-UTF-8/38400"): the visit's
// output is then UTF-8 unless -E or VEL.CTL's ENCODING says otherwise; any other, CP437.
bool terminal_wants_utf8(const std::string& terminal);

// Equal secrets, in a time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b);

// The wait before answering an address with this many recent failures: none for 0, then
// doubling from a quarter second, at most 8 seconds.
int hub_delay_ms(int failures);
inline constexpr int HUB_FAIL_MEMORY_S = 15 * 60;  // failures older than this are forgotten

// ---- the entry (door_hub.cc), run by INITDOORDRIVER for -H rlogin|telnet
enum class hub_entry_kind { RLOGIN, TELNET };
struct hub_caller {
  std::string tag, name, terminal;
  int minutes = 60;
};
// Takes the connection on fd (a connected socket) through the handshake and the member
// systems' checks; on any refusal ends the program (exit code 0) after its line and log
// line. Holds the system's line for the rest of the process.
hub_caller hub_enter(int fd, hub_entry_kind kind, const std::string& rootpath);
