#include "core/internal/sys/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"

namespace corvane::sys {

errs::Result<std::string> ReadFile(const std::string& path, size_t limit) {
  Fd f(RetryEINTR([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!f) return Errno("open " + path, errno);
  auto data = ReadAll(f.get(), limit);
  if (!data.ok()) return errs::Wrap(data.error(), "read " + path);
  return data;
}

errs::Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // Beside the target, so that the rename stays within one file system.
  size_t name_at = path.rfind('/') + 1;  // 0 when there is no folder
  std::string folder = name_at == 0 ? "." : name_at == 1 ? "/" : path.substr(0, name_at - 1);
  std::string temp = path.substr(0, name_at) + ".tmp-" + path.substr(name_at) + "-XXXXXX";
  Fd f(mkostemp(temp.data(), O_CLOEXEC));
  if (!f) return Errno("create temp for " + path, errno);

  auto fail = [&temp](errs::Error err) {
    unlink(temp.c_str());
    return err;
  };
  if (errs::Error err = WriteAll(f.get(), data)) return fail(errs::Wrap(err, "write " + path));
  if (fchmod(f.get(), mode) != 0) return fail(Errno("chmod " + temp, errno));
  if (fsync(f.get()) != 0) return fail(Errno("sync " + path, errno));
  // Closed here rather than by f, so that a failure is seen; Linux frees the
  // descriptor either way.
  if (close(f.release()) != 0) return fail(Errno("close " + temp, errno));
  if (rename(temp.c_str(), path.c_str()) != 0) return fail(Errno("rename " + temp + " " + path, errno));

  Fd dir(RetryEINTR([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!dir || fsync(dir.get()) != 0) return Errno("sync " + folder, errno);
  return {};
}

}  // namespace corvane::sys
