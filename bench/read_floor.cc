// read_floor.cc: the least any program must spend to take a file in, as
// the benchmark's floor: with one thread a plain read() loop into a buffer
// of 1 MiB; with --threads N, N threads that pread parts of 4 MiB in turn
// (thread i the parts i, i + N, ...), each into a buffer of its own. The
// bytes are not looked at. --write BYTES then appends BYTES bytes to OUT
// in writes of 1 MiB, for the floor of a run that stores that much.
//
//   read_floor [--threads N] [--write BYTES OUT] FILE...
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBuffer = 1 << 20;
constexpr off_t kPart = 4 << 20;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "read_floor: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

void ReadLoop(int fd, const char* name) {
  std::vector<char> buffer(kBuffer);
  for (ssize_t got; (got = read(fd, buffer.data(), buffer.size())) != 0;) {
    if (got < 0 && errno != EINTR) Die(name);
  }
}

void ReadParts(int fd, const char* name, unsigned threads) {
  struct stat st;
  if (fstat(fd, &st) != 0) Die(name);
  const off_t size = st.st_size;
  auto part_reader = [&](unsigned first) {
    std::vector<char> buffer(kPart);
    for (off_t at = first * kPart; at < size; at += threads * kPart) {
      for (off_t done = 0; done < kPart && at + done < size;) {
        ssize_t got = pread(fd, buffer.data() + done, kPart - done, at + done);
        if (got < 0 && errno != EINTR) Die(name);
        if (got == 0) break;
        if (got > 0) done += got;
      }
    }
  };
  std::vector<std::thread> others;
  for (unsigned i = 1; i < threads; ++i) others.emplace_back(part_reader, i);
  part_reader(0);
  for (std::thread& t : others) t.join();
}

void WriteBytes(const char* name, long long bytes) {
  int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) Die(name);
  std::vector<char> buffer(kBuffer, 'x');
  while (bytes > 0) {
    ssize_t put = write(fd, buffer.data(), std::min<long long>(bytes, kBuffer));
    if (put < 0 && errno != EINTR) Die(name);
    if (put > 0) bytes -= put;
  }
  if (close(fd) != 0) Die(name);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 1;
  long long write_bytes = 0;
  const char* out = nullptr;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (flag == "--write" && i + 2 < argc) {
      write_bytes = std::atoll(argv[++i]);
      out = argv[++i];
    } else {
      break;
    }
  }
  if (i == argc || threads < 1 || threads > 64 || write_bytes < 0) {
    std::fprintf(stderr, "usage: read_floor [--threads N] [--write BYTES OUT] FILE...\n");
    return 2;
  }
  for (; i < argc; ++i) {
    int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) Die(argv[i]);
    if (threads == 1) ReadLoop(fd, argv[i]);
    else ReadParts(fd, argv[i], threads);
    close(fd);
  }
  if (out) WriteBytes(out, write_bytes);
  return 0;
}
