// Helpers shared by the harnesses.
#ifndef CORVANE_FUZZ_FUZZ_UTIL_H_
#define CORVANE_FUZZ_FUZZ_UTIL_H_

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::fuzz {

// A finding: print what broke and abort, which libFuzzer reports with the
// input.
[[noreturn]] inline void Fail(std::string_view what) {
  std::fprintf(stderr, "fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
  abort();
}

// A folder of this process's own, removed at exit: in memory (/dev/shm)
// where there is one, since a disk would make each run wait for writes.
// Never destroyed, so that the clean-up at exit can still name it.
inline const std::string& ScratchDir() {
  static const std::string* dir = [] {
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    auto* path = new std::string((base / "corvane-fuzz-XXXXXX").string());
    if (mkdtemp(path->data()) == nullptr) Fail("mkdtemp");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchDir(), ec);
    });
    return path;
  }();
  return *dir;
}

// Replaces the file at path with data. Plain system calls: a stream costs
// allocations that libFuzzer takes for a leak and checks on every run.
inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("open " + path);
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) Fail("write " + path);
    data += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace corvane::fuzz

#endif  // CORVANE_FUZZ_FUZZ_UTIL_H_
