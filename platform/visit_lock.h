// One visit at a time per company. While a caller plays company p of game g, the door holds
// a write lock on byte g * 8 + p of the file VEL/DATA/VELPLAY.LCK below the root path (an
// open file description lock, fcntl F_OFD_SETLK). The kernel holds it for the process and
// drops it when the process ends in any way, a SIGKILL included, so a killed door never
// leaves a company locked; nothing is written to the file, which stays empty. A second door
// that asks for the same company is refused at once, without waiting.
//
// The lock only keeps two callers' doors apart: the sysop's tools and the turn never take
// it, so every change of money, ownership or a slot still decides inside its critical
// region (platform/lock.h) on the records as they are then.
#pragma once

#include <string>

enum class visit_lock_result {
  TAKEN,      // this process holds the company's lock now
  HELD,       // another process holds it: another visit of the company is under way
  UNGUARDED,  // the lock file could not be opened or locked (say, a read-only directory):
              // the visit goes on without the guard
};

// Takes the lock of company p of game g under the root path gamefilepath (its name
// resolved ignoring case, the file created with mode 0660 when missing). A lock this
// process holds for another company is given up first. The descriptor is close-on-exec.
visit_lock_result visit_lock_take(const std::string& gamefilepath, int g, int p);
// Gives the lock up (nothing when none is held).
void visit_lock_release();
// The byte of company p of game g in VELPLAY.LCK.
long visit_lock_offset(int g, int p);
