// VELUTIL's database procedures: its ABORT (the database layer's abort hook while VELUTIL
// runs) and the layer's open and close on that ABORT. The sets and the record routines (on
// the handles in GDB): gamedb/gamedb.h.
#pragma once

#include <string>

#include "gamedb/filesets.h"
#include "gamedb/gamedb.h"

namespace velutil {
// Cursor to column 1 of row 24, clear to the end of the line, the message followed by
// " terminating execution" (no line end), end any critical region, halt with exit code 0.
// Written to standard output as ANSI sequences.
[[noreturn]] void ABORT(const std::string& msg);

// Set id into GDB's handles; close_database closes it again.
inline void open_database(fileset_id id) { ::open_database(id, ABORT); }
using ::close_database;
}  // namespace velutil
