// The door kit's clock, signals and input: waiting for keys, time limits, DELAY.
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/door_state.h"

namespace {

// Keys kept ahead of the game; a flood beyond this is dropped.
constexpr size_t TYPEAHEAD_MAX = KEYRING::TYPEAHEAD;
// Ticks (SIGALRM) while a write is under way and after a signal: they make a blocked
// write or lock wait return, so the kit can look at the clock and the signal.
constexpr int TICK_MS = 100;
// A signal the kit has not acted on after this long ends the process from the tick.
constexpr int64_t SIGNAL_GRACE_MS = 900;

volatile sig_atomic_t g_signal = 0;
volatile int64_t g_signal_at = 0;
int g_selfpipe[2] = {-1, -1};

int64_t clock_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void set_ticks(bool on) {
  itimerval v{};
  if (on) v.it_interval.tv_usec = v.it_value.tv_usec = TICK_MS * 1000;
  setitimer(ITIMER_REAL, &v, nullptr);
}

void on_signal(int sig) {
  const int saved = errno;
  restore_terminal_from_signal();
  if (!g_signal) g_signal_at = clock_ms();
  g_signal = sig;
  if (g_selfpipe[1] >= 0) {
    const char b = 1;
    ssize_t r = write(g_selfpipe[1], &b, 1);
    (void)r;
  }
  set_ticks(true);
  errno = saved;
}

// Whatever the program is doing (a write that never ends, a wait for another node's lock,
// a long computation), a hang-up or termination ends it within a second.
void on_tick(int) {
  if (g_signal && clock_ms() - g_signal_at >= SIGNAL_GRACE_MS) {
    restore_terminal_from_signal();
    _exit(0);
  }
}

void keep_keys(const std::vector<int>& keys) {
  for (int k : keys) {
    if (DS.KEYS.size() >= TYPEAHEAD_MAX) break;
    DS.KEYS.push_back(k);
  }
}

// Reads what the caller sent, waiting at most timeout ms. Carrier loss ends the visit.
void poll_input(int timeout) {
  pollfd fds[2];
  int nfds = 0;
  fds[nfds++] = {DS.INFD, POLLIN, 0};
  if (g_selfpipe[0] >= 0) fds[nfds++] = {g_selfpipe[0], POLLIN, 0};
  const int r = poll(fds, nfds, timeout);
  if (r < 0) {
    check_signals();
    return;
  }
  if (nfds > 1 && fds[1].revents) {
    char buf[16];
    while (read(g_selfpipe[0], buf, sizeof buf) > 0) {
    }
    check_signals();
  }
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
    uint8_t buf[4096];
    const ssize_t n = read(DS.INFD, buf, sizeof buf);
    if (n > 0) {
      std::vector<int>& keys = DS.NEWKEYS;  // kept, so that a key read allocates nothing
      keys.clear();
      input_feed(DS.DECODER, buf, static_cast<size_t>(n), mono_ms(), keys);
      keep_keys(keys);
      DS.LASTKEYMS = mono_ms();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      door_end(END_CARRIER);
    } else {
      check_signals();
    }
  }
}

// The memory transport: one scripted byte at a time; the end of the script is carrier loss.
void memory_next() {
  std::vector<int>& keys = DS.NEWKEYS;
  keys.clear();
  if (!DS.MEM.SCRIPT.empty()) {
    const uint8_t b = static_cast<uint8_t>(DS.MEM.SCRIPT[0]);
    DS.MEM.SCRIPT.erase(0, 1);
    DS.FAKEMS += 1;
    input_feed(DS.DECODER, &b, 1, DS.FAKEMS, keys);
  } else {
    DS.FAKEMS += ESC_WAIT_MS + 1;
    input_tick(DS.DECODER, DS.FAKEMS, keys);
    if (keys.empty()) door_end(END_CARRIER);
  }
  keep_keys(keys);
}

void deliver_due_escape() {
  std::vector<int> keys;
  input_tick(DS.DECODER, mono_ms(), keys);
  keep_keys(keys);
}

}  // namespace

int64_t mono_ms() { return DK.MODE == DOOR_MEMORY ? DS.FAKEMS : clock_ms(); }

void install_signals() {
  if (g_selfpipe[0] < 0) {
    if (pipe2(g_selfpipe, O_CLOEXEC | O_NONBLOCK) != 0) g_selfpipe[0] = g_selfpipe[1] = -1;
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
  for (int s : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(s, &sa, nullptr);
  sa.sa_handler = on_tick;
  sigaction(SIGALRM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void clear_signals() { g_signal = 0; }
bool signal_pending() { return g_signal != 0; }
int tick_ms() { return TICK_MS; }

void write_ticks(bool on) {
  if (!on && g_signal) return;  // the grace time keeps counting
  set_ticks(on);
}

void check_signals() {
  if (g_signal && !DS.ENDING) door_end(END_CARRIER);
}

// What the program put off to the next wait (a train step's region) is done once the
// screen is sent, or after HELD_SEND_MS of sending to a slow or stalled link: a region
// holds the database lock, and no caller's link may keep the others waiting.
constexpr int HELD_SEND_MS = 200;

// The wait work's period while it finds work, and the longest while it finds none.
constexpr int WAIT_WORK_MS = 50;
constexpr int WAIT_WORK_IDLE_MS = 200;

static void run_held_work() {
  if (DS.IDLEHOOK) flush_within(HELD_SEND_MS);
  door_run_idle_hook();
  door_flush();
}

// One key for the game; hot keys are handled here and never returned.
int wait_key() {
  run_held_work();
  const int64_t start = mono_ms();
  for (;;) {
    while (!DS.KEYS.empty()) {
      const int k = DS.KEYS.front();
      DS.KEYS.pop_front();
      if (k == KEY_HOT_MORE || k == KEY_HOT_LESS) {
        if (DK.MODE == DOOR_LOCAL && DK.TIMED) {
          DS.DEADLINE += (k == KEY_HOT_MORE ? 1 : -1) * 120000;
          draw_status(true);
          door_flush();
        }
        continue;
      }
      DS.LASTKEYMS = mono_ms();
      return k;
    }
    if (DK.MODE == DOOR_MEMORY) {
      memory_next();
      continue;
    }
    if (DK.MODE == DOOR_NONE || DS.INFD < 0) door_end(END_CARRIER);
    check_signals();
    const int64_t now = mono_ms();
    if (DK.TIMED && DS.DEADLINE - now < 60000) door_end(END_TIMELIMIT);
    if (DK.INACTIVITY > 0 && now - start >= static_cast<int64_t>(DK.INACTIVITY) * 1000) {
      door_end(END_INACTIVITY);
    }
    draw_status(false);
    door_flush();
    int64_t timeout = 1000;
    if (DK.TIMED) {
      timeout = std::min<int64_t>(timeout, (DS.DEADLINE - now) % 1000 + 1);
      timeout = std::min<int64_t>(timeout, DS.DEADLINE - 60000 - now + 1);
    }
    if (DK.INACTIVITY > 0) {
      timeout = std::min<int64_t>(timeout, start + DK.INACTIVITY * 1000LL - now);
    }
    const int esc = input_wait_ms(DS.DECODER, now);
    if (esc >= 0) timeout = std::min<int64_t>(timeout, esc);
    if (DS.WAITWORK) {
      if (DS.WAITWORKMS <= 0) DS.WAITWORKMS = WAIT_WORK_MS;
      timeout = std::min<int64_t>(timeout, DS.WAITWORKMS);
    }
    if (timeout < 0) timeout = 0;
    poll_input(static_cast<int>(timeout));
    deliver_due_escape();
    if (DS.WAITWORK && DS.KEYS.empty()) {
      DS.WAITWORKMS = DS.WAITWORK() ? WAIT_WORK_MS : std::min(DS.WAITWORKMS * 2, WAIT_WORK_IDLE_MS);
    }
  }
}

void keep_limits() {
  if (DS.ENDING) return;
  if (DK.MODE != DOOR_MEMORY && DK.MODE != DOOR_NONE && DS.INFD >= 0) poll_input(0);
  check_signals();
  const int64_t now = mono_ms();
  if (DK.TIMED && DS.DEADLINE - now < 60000) door_end(END_TIMELIMIT);
  if (DK.INACTIVITY > 0 && now - DS.LASTKEYMS >= static_cast<int64_t>(DK.INACTIVITY) * 1000)
    door_end(END_INACTIVITY);
  draw_status(false);
}

long door_seconds_left() {
  if (!DK.TIMED) return 1000000000L;
  return static_cast<long>((DS.DEADLINE - mono_ms()) / 1000);
}

char SREAD_CHAR() {
  const int k = wait_key();
  DS.LINECOUNT = 1;
  return static_cast<char>(k);
}

namespace {
// SREAD's line; with escape given, Escape ends it and sets *escape.
std::string read_line(size_t max, bool* escape) {
  std::string s;
  if (max > 255) max = 255;
  for (;;) {
    const int k = wait_key();
    if (k == 13) break;
    if (k == 27 && escape != nullptr) {
      *escape = true;
      break;
    }
    if (k == 8) {
      if (!s.empty()) {
        s.pop_back();
        emit("\b \b");
      }
      continue;
    }
    const char c = ((k < 32 && k != 9) || k >= 127) ? '.' : static_cast<char>(k);
    // The field ends at max characters and at column 79 of its row: a wrap would run over
    // what is below and scroll the screen. Every character echoes as one column (a tab as
    // a blank), so that backspace takes back exactly what was shown.
    if (s.size() < max && WHEREX() <= 79) {
      s += c;
      emit(c == '\t' ? std::string_view(" ") : std::string_view(&c, 1));
    }
  }
  emit("\r\n");
  DS.LINECOUNT = 1;
  return s;
}
}  // namespace

std::string SREAD(size_t max) { return read_line(max, nullptr); }

std::string SREAD_ESC(size_t max, bool& escape) {
  escape = false;
  return read_line(max, &escape);
}

uint8_t SREAD_NUM_BYTE() {
  bool escape = false;
  const std::string s = SREAD_ESC(255, escape);
  if (escape) return 0;  // as an empty answer
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  const std::string t = s.substr(a, b - a);
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return 0;
  for (size_t j = i; j < t.size(); ++j) {
    if (t[j] < '0' || t[j] > '9') return 0;
  }
  if (t[0] == '-') return 255;  // no byte: callers reject it as too large
  long v = 0;
  for (size_t j = i; j < t.size() && v <= 255; ++j) v = v * 10 + (t[j] - '0');
  return v > 255 ? 255 : static_cast<uint8_t>(v);
}

void DELAY(int ms) {
  run_held_work();
  if (ms <= 0) return;
  DS.MEM.DELAYED += ms;
  if (DK.MODE == DOOR_MEMORY || DK.MODE == DOOR_NONE || DS.INFD < 0) {
    DS.FAKEMS += ms;
    return;
  }
  const int64_t until = mono_ms() + ms;
  for (;;) {
    check_signals();
    const int64_t now = mono_ms();
    if (now >= until) return;
    poll_input(static_cast<int>(until - now));  // keys typed meanwhile are kept
  }
}

size_t door_keys_waiting() { return DS.MEM.SCRIPT.size() + DS.KEYS.size(); }
