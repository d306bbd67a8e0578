// test_dir.h: a scratch directory for the launcher's tests, removed again
// at the end.
#ifndef LAUNCHER_TEST_DIR_H_
#define LAUNCHER_TEST_DIR_H_

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

class TestDir {
 public:
  TestDir() {
    std::string templ =
        (std::filesystem::temp_directory_path() / "launcher_test.XXXXXX")
            .string();
    path_ = ::mkdtemp(templ.data());
  }
  ~TestDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const {
    return path_ + "/" + std::string(name);
  }

  // Creates (or empties) a file and writes the text into it.
  void Write(std::string_view name, std::string_view text,
             mode_t mode = 0644) const {
    std::string full = *this / name;
    int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
    ::chmod(full.c_str(), mode);
  }

  // The names of the directory in the order readdir gives them.
  std::vector<std::string> NamesInDirectoryOrder() const {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path_.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir))
      names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
  }

 private:
  std::string path_;
};

}  // namespace launcher

#endif  // LAUNCHER_TEST_DIR_H_
