// ReadRepoFile over a repository built from the input, one entry a line:
//   d <path>            a folder
//   f <path>            a file holding "inside"
//   l <path> <target>   a symbolic link; "$S" in the target stands for the
//                       absolute path of a secret file outside the root
//   p <path>            a named pipe
// and the path to read on the last line. Neither the reader nor the walk it
// falls back to may ever hand out the secret, and neither may block. The
// tree is built without following any link, so that it stays in its folder
// whatever the input.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "core/internal/config/beneath.h"
#include "core/internal/config/repo_file.h"
#include "fuzz/fuzz_util.h"

namespace {

using corvane::sys::Fd;

constexpr size_t kMaxEntries = 16;
constexpr char kSecret[] = "secret";

// The folder that holds the last part of rel, beneath root and reached
// through no symbolic link, so that building the tree never touches
// anything outside it; name is set to that last part.
Fd Parent(int root, const std::string& rel, std::string& name) {
  size_t slash = rel.rfind('/');
  name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Fd();
  std::string dir = slash == std::string::npos ? "." : rel.substr(0, slash);
  if (dir.empty()) return Fd();
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return Fd(static_cast<int>(syscall(SYS_openat2, root, dir.c_str(), &how, sizeof how)));
}

std::string ReadFd(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  static int round = 0;
  const std::string base = fuzz::ScratchDir() + "/" + std::to_string(round++);
  const std::string root = base + "/root";
  const std::string secret = base + "/" + kSecret;
  std::filesystem::create_directories(root);
  fuzz::WriteFile(secret, reinterpret_cast<const uint8_t*>(kSecret), sizeof kSecret - 1);

  sys::Fd dir(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::string line, rel;
  size_t entries = 0;
  while (std::getline(in, line) && entries++ < kMaxEntries) {
    if (line.size() < 3 || line[1] != ' ' || line.find('\0') != std::string::npos) {
      rel = line;
      continue;
    }
    std::string arg = line.substr(2);
    std::string target;
    if (line[0] == 'l') {
      size_t sp = arg.find(' ');
      if (sp == std::string::npos) continue;
      target = arg.substr(sp + 1);
      if (size_t s = target.find("$S"); s != std::string::npos) target.replace(s, 2, secret);
      arg.resize(sp);
    }
    std::string name;
    sys::Fd parent = Parent(dir.get(), arg, name);
    if (!parent) {
      if (line[0] != 'd' && line[0] != 'f' && line[0] != 'p' && line[0] != 'l') rel = line;
      continue;
    }
    switch (line[0]) {
      case 'd':
        mkdirat(parent.get(), name.c_str(), 0700);
        break;
      case 'f': {
        sys::Fd f(openat(parent.get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (f) (void)!write(f.get(), "inside", 6);
        break;
      }
      case 'p':
        mkfifoat(parent.get(), name.c_str(), 0600);
        break;
      case 'l':
        (void)symlinkat(target.c_str(), parent.get(), name.c_str());
        break;
      default:
        rel = line;
    }
  }

  if (rel.find('\0') == std::string::npos) {
    auto got = config::ReadRepoFile(root, rel);
    if (got.ok() && *got && **got == kSecret) fuzz::Fail("read the secret through " + rel);

    for (bool walk : {false, true}) {
      config::Opened f = walk ? config::OpenBeneathByWalk(dir.get(), rel, O_RDONLY | O_NONBLOCK)
                              : config::OpenBeneath(dir.get(), rel, O_RDONLY | O_NONBLOCK);
      struct stat st;
      if (f.fd && fstat(f.fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ReadFd(f.fd.get()) == kSecret) {
        fuzz::Fail(std::string(walk ? "the walk" : "openat2") + " opened the secret through " + rel);
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
  return 0;
}
