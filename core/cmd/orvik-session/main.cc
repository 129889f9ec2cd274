// orvik-session: the host process of one terminal session.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/internal/buildinfo/buildinfo.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("orvik-session version %s\n", std::string(corvane::buildinfo::kVersion).c_str());
      return 0;
    }
  }
  std::fprintf(stderr, "usage: orvik-session --version\n");
  return 2;
}
