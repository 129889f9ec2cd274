#include "core/internal/daemon/hostid.h"

#include "core/internal/ids/ids.h"
#include "core/internal/paths/join.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/file.h"

namespace corvane::daemon {

namespace {

// Anything longer cannot be an id.
constexpr size_t kReadLimit = 4096;

// The file's content; nullopt when it does not exist, and empty when it is
// too long to hold an id.
errs::Result<std::optional<std::string>> Read(const std::string& path) {
  auto content = sys::ReadFile(path, kReadLimit);
  if (content.ok()) return std::optional<std::string>(std::move(*content));
  if (errs::Is(content.error(), sys::ErrNotExist)) return std::optional<std::string>();
  if (errs::Is(content.error(), sys::ErrTooLarge)) return std::optional<std::string>("");
  return content.error();
}

}  // namespace

errs::Result<std::string> LoadHostID(const std::string& state_dir) {
  const std::string path = paths::Join({state_dir, "host-id"});
  auto content = Read(path);
  if (!content.ok()) return errs::Wrap(content.error(), "read host id");
  if (*content) {
    std::string_view id = strfmt::TrimSpace(**content);
    if (ids::Valid(id)) return std::string(id);
  }
  std::string id = ids::New();
  if (errs::Error err = sys::WriteFileAtomic(path, id + "\n", 0600)) return errs::Wrap(err, "write host id");
  return id;
}

}  // namespace corvane::daemon
