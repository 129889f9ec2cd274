#include "core/internal/bootid/bootid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/internal/errs/error.h"
#include "core/internal/sys/fd.h"

namespace corvane::bootid {

namespace {

constexpr char kBootIDPath[] = "/proc/sys/kernel/random/boot_id";
constexpr char kSessionIDPath[] = "/proc/self/sessionid";

// The kernel's value for "no audit session".
constexpr uint64_t kNoSession = 4294967295;

// Reads a small /proc file whole; both files hold one short line.
errs::Result<std::string> ReadSmall(const std::string& path) {
  sys::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errs::Errorf("open {}: {}", path, std::strerror(errno));
  std::string out;
  char buf[128];
  while (out.size() < 4096) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::Errorf("read {}: {}", path, std::strerror(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t start = s.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(kSpace);
  return s.substr(start, end - start + 1);
}

}  // namespace

errs::Result<std::string> Current() { return CurrentFrom(kBootIDPath); }

errs::Result<std::string> CurrentFrom(const std::string& path) {
  auto content = ReadSmall(path);
  if (!content.ok()) return errs::Errorf("bootid: boot session id: {}", content.error());
  std::string_view id = Trim(*content);
  if (id.empty()) {
    return errs::Errorf("bootid: boot session id: {}",
                        errs::Errorf("{} is empty", path));
  }
  return std::string(id);
}

std::string LoginSession() { return LoginSessionFrom(kSessionIDPath); }

std::string LoginSessionFrom(const std::string& path) {
  auto content = ReadSmall(path);
  if (!content.ok()) return "";
  std::string_view text = Trim(*content);
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return "";
  if (id == 0 || id >= kNoSession) return "";
  return std::to_string(id);
}

}  // namespace corvane::bootid
