// The visit bench's floor: the least a program can do for a key on the same
// pseudo-terminal. Puts its terminal in raw mode, says "ready", then writes every byte it
// reads straight back, until the end of its input.
#include <termios.h>
#include <unistd.h>

int main() {
  termios t;
  if (tcgetattr(0, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(0, TCSANOW, &t);
  }
  static const char ready[] = "ready\r\n";
  if (write(1, ready, sizeof ready - 1) < 0) return 1;
  char buf[256];
  for (;;) {
    const ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) return 0;
    if (write(1, buf, static_cast<size_t>(n)) != n) return 1;
  }
}
