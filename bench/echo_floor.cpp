// echo-floor SIZE...: the least a program can do per key: in raw mode, read
// one byte and write SIZE bytes for it (the next SIZE for the next key, the
// last one again after that). Says "R" once it is ready for keys.
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  struct termios raw {};
  tcgetattr(0, &raw);
  cfmakeraw(&raw);
  tcsetattr(0, TCSANOW, &raw);
  static char frame[64 * 1024];
  for (char& byte : frame) byte = 'x';
  if (write(1, "R", 1) != 1) return 1;
  for (int next = 1;; next += next + 1 < argc ? 1 : 0) {
    char key = 0;
    if (read(0, &key, 1) != 1 || key == 'q') return 0;
    size_t size = std::strtoul(argv[next], nullptr, 10);
    if (size > sizeof frame) size = sizeof frame;
    if (write(1, frame, size) != static_cast<ssize_t>(size)) return 1;
  }
}
