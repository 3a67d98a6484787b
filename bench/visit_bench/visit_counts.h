// The counter file shared by the visit bench and its counting shim (sync_count.cc).
#pragma once

#include <cstddef>

// VISIT_SYNC_DELAY_US is set by the bench: the shim waits that long before each sync (an old
// disk); VISIT_LOCK_WAIT_MAX_US is the longest wait for a lock the shim has seen (flock or
// fcntl, a blocking call's time or, for a non-blocking try that failed, the time until a
// later try on the same descriptor succeeded), which the bench may reset to 0.
enum visit_count_slot {
  VISIT_FSYNC,
  VISIT_FDATASYNC,
  VISIT_OTHERSYNC,
  VISIT_LOCK,
  VISIT_ALLOC,
  VISIT_SYNC_DELAY_US,
  VISIT_LOCK_WAIT_MAX_US,
  VISIT_FLOCK_WAIT_SUM_US,  // from a first failed try (gate or flock) to the flock taken
  VISIT_FLOCK_WAITS,
  VISIT_FLOCK_HOLD_SUM_US,  // from the flock taken to its release
  VISIT_FLOCK_HOLDS,
  VISIT_FLOCK_HOLD_MAX_US,
  VISIT_SLOTS
};
inline constexpr std::size_t VISIT_COUNT_BYTES = 4096;  // one page; VISIT_SLOTS counters used
