// The counter file shared by the visit bench and its counting shim (sync_count.cc).
#pragma once

#include <cstddef>

enum visit_count_slot { VISIT_FSYNC, VISIT_FDATASYNC, VISIT_OTHERSYNC, VISIT_LOCK, VISIT_ALLOC, VISIT_SLOTS };
inline constexpr std::size_t VISIT_COUNT_BYTES = 4096;  // one page; VISIT_SLOTS counters used
