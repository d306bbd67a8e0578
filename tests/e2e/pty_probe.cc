// pty_probe.cc: asks its terminal where the cursor is and prints the answer,
// as many full-screen programs do. Used to check that the harness answers
// terminal queries.
//
//   pty_probe cursor   prints "cursor at ROW;COL" on the terminal, or
//                      "no answer" when none came within a second
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "cursor") != 0) {
    std::fprintf(stderr, "usage: pty_probe cursor\n");
    return 2;
  }
  int tty = ::open("/dev/tty", O_RDWR);
  if (tty < 0) {
    std::perror("/dev/tty");
    return 1;
  }
  termios saved{};
  ::tcgetattr(tty, &saved);
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(tty, TCSANOW, &raw);

  std::string answer;
  if (::write(tty, "\x1b[6n", 4) == 4) {
    while (answer.empty() || answer.back() != 'R') {
      pollfd pfd{tty, POLLIN, 0};
      if (::poll(&pfd, 1, 1000) <= 0) break;
      char c;
      if (::read(tty, &c, 1) != 1) break;
      answer += c;
    }
  }
  ::tcsetattr(tty, TCSANOW, &saved);

  std::string text = "no answer\r\n";
  if (answer.size() > 3 && answer.compare(0, 2, "\x1b[") == 0 &&
      answer.back() == 'R')
    text = "cursor at " + answer.substr(2, answer.size() - 3) + "\r\n";
  bool ok = ::write(tty, text.data(), text.size()) ==
            static_cast<ssize_t>(text.size());
  ::close(tty);
  return ok ? 0 : 1;
}
