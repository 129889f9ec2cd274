// For the command tests: the paths of the dev channel in a home of their
// own, so that nothing a test does reaches the user's folders or daemon.
//
//   testsupport::TempDir home;
//   auto p = testing::DevPaths(home);
//   ASSERT_TRUE(p.ok()) << p.error();
#ifndef CORVANE_CLI_TEST_DEV_PATHS_H_
#define CORVANE_CLI_TEST_DEV_PATHS_H_

#include <stdlib.h>

#include "core/internal/errs/result.h"
#include "core/internal/paths/paths.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::cli::testing {

// Points HOME, the XDG folders and the channel of this process at home,
// then makes the folders the paths name.
inline errs::Result<paths::Paths> DevPaths(const testsupport::TempDir& home) {
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("ORVIK_CHANNEL", "dev", 1);
  auto p = paths::Default();
  if (p.ok()) {
    if (errs::Error err = p->Ensure()) return err;
  }
  return p;
}

}  // namespace corvane::cli::testing

#endif  // CORVANE_CLI_TEST_DEV_PATHS_H_
