// The store bench's own count of system calls (syscount.cc).
#pragma once

// System calls made so far through the counted entry points.
long syscalls_counted();
