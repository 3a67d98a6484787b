// Standard descriptors at start-up: every program calls ensure_standard_fds() first, before
// it opens anything. A program started with descriptor 0, 1 or 2 closed would otherwise
// hand that number to the next file or socket it opens, and its messages would land there
// (a connect-back socket on 2 puts every error line on the caller's screen).
#pragma once

// Opens /dev/null on each of 0, 1 and 2 that is not open.
void ensure_standard_fds();
