// ReadRepoFile over a repository built from the input, one entry a line:
//   d <path>            a folder
//   f <path>            a file holding "inside"
//   l <path> <target>   a symbolic link; "$S" in the target stands for the
//                       absolute path of a secret file outside the root
//   p <path>            a named pipe
// and the path to read on the last line. Neither the reader nor the walk it
// falls back to may ever hand out the secret, and neither may block.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/internal/config/beneath.h"
#include "core/internal/config/repo_file.h"
#include "fuzz/fuzz_util.h"

namespace {

constexpr size_t kMaxEntries = 16;
constexpr char kSecret[] = "secret";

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
  std::ofstream(secret) << kSecret;

  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::string line, rel;
  size_t entries = 0;
  while (std::getline(in, line) && entries++ < kMaxEntries) {
    if (line.size() < 3 || line[1] != ' ') {
      rel = line;
      continue;
    }
    std::string arg = line.substr(2);
    if (arg.find('\0') != std::string::npos) continue;
    std::string path = root + "/" + arg;
    switch (line[0]) {
      case 'd':
        mkdir(path.c_str(), 0700);
        break;
      case 'f':
        std::ofstream(path) << "inside";
        break;
      case 'p':
        mkfifo(path.c_str(), 0600);
        break;
      case 'l': {
        size_t sp = arg.find(' ');
        if (sp == std::string::npos) break;
        std::string target = arg.substr(sp + 1);
        if (size_t s = target.find("$S"); s != std::string::npos) target.replace(s, 2, secret);
        (void)symlink(target.c_str(), (root + "/" + arg.substr(0, sp)).c_str());
        break;
      }
      default:
        rel = line;
    }
  }

  if (rel.find('\0') == std::string::npos) {
    auto got = config::ReadRepoFile(root, rel);
    if (got.ok() && *got && **got == kSecret) fuzz::Fail("read the secret through " + rel);

    sys::Fd dir(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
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
