#include "core/internal/daemon/hostid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/internal/ids/ids.h"
#include "core/internal/paths/join.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"

namespace corvane::daemon {

namespace {

// Anything longer cannot be an id; reading stops there.
constexpr size_t kReadLimit = 4096;

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The file's content; nullopt when it does not exist.
errs::Result<std::optional<std::string>> Read(const std::string& path) {
  sys::Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) {
    if (errno == ENOENT) return std::optional<std::string>();
    return sys::Errno("open " + path, errno);
  }
  std::string content;
  char buf[512];
  while (content.size() < kReadLimit) {
    ssize_t n = read(f.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sys::Errno("read " + path, errno);
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

errs::Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sys::Errno("write " + path, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

errs::Error Write(const std::string& path, const std::string& id) {
  const std::string tmp = path + ".tmp";
  sys::Fd f(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!f) return sys::Errno("open " + tmp, errno);
  errs::Error err;
  if (fchmod(f.get(), 0600) != 0) err = sys::Errno("chmod " + tmp, errno);
  if (!err) err = WriteAll(f.get(), id + "\n", tmp);
  if (!err && fsync(f.get()) != 0) err = sys::Errno("sync " + tmp, errno);
  if (!err && close(f.release()) != 0) err = sys::Errno("close " + tmp, errno);
  if (!err && rename(tmp.c_str(), path.c_str()) != 0) err = sys::Errno("rename " + tmp, errno);
  if (err) unlink(tmp.c_str());
  return err;
}

}  // namespace

errs::Result<std::string> loadHostID(const std::string& state_dir) {
  const std::string path = paths::Join({state_dir, "host-id"});
  auto content = Read(path);
  if (!content.ok()) return errs::Wrap(content.error(), "read host id");
  if (*content) {
    std::string_view id = Trim(**content);
    if (ids::Valid(id)) return std::string(id);
  }
  std::string id = ids::New();
  if (errs::Error err = Write(path, id)) return errs::Wrap(err, "write host id");
  return id;
}

}  // namespace corvane::daemon
