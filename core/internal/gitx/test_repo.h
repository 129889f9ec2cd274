// Helpers for this package's tests only: a sandbox with its own home and
// git configuration, repositories made with plain git, and a logging git
// first on this process's PATH.
//
//   Sandbox box;
//   std::string clone = box.Clone("repo");
//   auto branch = box.git().CurrentBranch(ctx::Background(), clone);
//   for (const Call& c : box.Calls()) EXPECT_EQ(c.args[0], "-C");
#ifndef CORVANE_GITX_TEST_REPO_H_
#define CORVANE_GITX_TEST_REPO_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/internal/gitx/git.h"
#include "core/internal/gitx/text_internal.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/run.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::gitx {

// What the logging git saw of one call.
struct Call {
  std::vector<std::string> args;  // after "git"
  std::string stdin_target;       // where descriptor 0 led
  std::string env;                // "GIT_DIR=... GIT_WORK_TREE=... ..."; "-" for unset
};

// Writes each call's arguments, standard input and the variables of
// interest to $GITX_TEST_LOG, then acts as $GITX_TEST_MODE says: "hang"
// sleeps, "junk" prints lines no git prints, "hold" exits 0 leaving a
// process that keeps the output open; otherwise it runs the real git.
inline constexpr char kLoggingGit[] = R"SH(#!/bin/sh
{
  printf 'call'
  for a in "$@"; do printf '\037%s' "$a"; done
  printf '\nstdin %s\n' "$(readlink /proc/$$/fd/0)"
  printf 'env GIT_DIR=%s GIT_WORK_TREE=%s GIT_INDEX_FILE=%s GIT_TERMINAL_PROMPT=%s LC_ALL=%s\n' \
    "${GIT_DIR--}" "${GIT_WORK_TREE--}" "${GIT_INDEX_FILE--}" "${GIT_TERMINAL_PROMPT--}" "${LC_ALL--}"
} >>"$GITX_TEST_LOG"
case "$GITX_TEST_MODE" in
  hang) exec sleep 600 ;;
  junk) printf 'junk\n\000\000nonsense 1 2 3\n' ; exit 0 ;;
  hold) sleep 600 & exit 0 ;;
esac
exec /usr/bin/git "$@"
)SH";

class Sandbox {
 public:
  Sandbox() {
    home_ = dir_.Mkdir("home");
    dir_.Write("home/.gitconfig",
               "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n"
               "[advice]\n\tdetachedHead = false\n[protocol \"file\"]\n\tallow = always\n");
    std::string bin = dir_.Mkdir("bin");
    dir_.Write("bin/git", kLoggingGit);
    chmod((bin + "/git").c_str(), 0755);
    log_ = dir_ / "git.log";
    const char* path = getenv("PATH");
    old_path_ = path != nullptr ? path : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + old_path_).c_str(), 1);
  }
  ~Sandbox() { setenv("PATH", old_path_.c_str(), 1); }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string operator/(std::string_view rel) const { return dir_ / rel; }
  const std::string& root() const { return dir_.path(); }

  // The environment of plain git in these tests.
  std::vector<std::string> PlainEnv() const {
    return {"PATH=/usr/bin:/bin", "HOME=" + home_, "GIT_CONFIG_GLOBAL=" + home_ + "/.gitconfig",
            "GIT_CONFIG_NOSYSTEM=1", "LC_ALL=C", "GIT_COMMITTER_DATE=1700000000 +0000",
            "GIT_AUTHOR_DATE=1700000000 +0000"};
  }

  // A Git whose environment also points git elsewhere and asks for
  // prompts, as a hook's or a login shell's might.
  Git git(const std::string& mode = "") const {
    std::vector<std::string> env = PlainEnv();
    env.push_back("GIT_DIR=" + root() + "/elsewhere/.git");
    env.push_back("GIT_WORK_TREE=" + root() + "/elsewhere");
    env.push_back("GIT_INDEX_FILE=" + root() + "/elsewhere/index");
    env.push_back("GIT_TERMINAL_PROMPT=1");
    env.push_back("LC_ALL=de_DE.UTF-8");
    env.push_back("GITX_TEST_LOG=" + log_);
    env.push_back("GITX_TEST_MODE=" + mode);
    return Git{env};
  }

  // Runs script with /bin/sh in dir with plain git (not logged); a failure
  // fails the test. The standard output.
  std::string Sh(const std::string& dir, const std::string& script) const {
    auto out = TrySh(dir, script);
    EXPECT_EQ(out.exit_code, 0) << script << "\n" << out.err;
    return out.out;
  }
  proc::Outcome TrySh(const std::string& dir, const std::string& script) const {
    proc::Command cmd;
    cmd.args = {"/bin/sh", "-c", script};
    cmd.dir = dir;
    cmd.env = PlainEnv();
    return testsupport::RunProgram(cmd);
  }
  std::string Plain(const std::string& dir, const std::string& script) const {
    return std::string(strfmt::TrimSpace(Sh(dir, script)));
  }

  // A bare origin/<name>.git with one commit on main, and a clone of it at
  // <name>; returns the clone's path.
  std::string Clone(const std::string& name) const {
    std::string bare = dir_ / ("origin/" + name + ".git");
    std::string seed = dir_ / ("seed-" + name);
    Sh(root(), "mkdir -p origin && git init -q --bare " + bare + " && git init -q " + seed + " && cd " + seed +
                   " && echo one > a.txt && git add a.txt && git commit -qm one && git push -q " + bare +
                   " main && cd .. && git clone -q " + bare + " " + name);
    return dir_ / name;
  }

  // The calls logged so far; the log is then emptied.
  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    std::string text = testsupport::ReadFile(log_);
    for (std::string_view line : internal::Split(text, '\n')) {
      if (line.substr(0, 4) == "call") {
        Call c;
        std::vector<std::string_view> parts = internal::Split(line, '\037');
        for (size_t i = 1; i < parts.size(); i++) c.args.emplace_back(parts[i]);
        calls.push_back(std::move(c));
      } else if (line.substr(0, 6) == "stdin " && !calls.empty()) {
        calls.back().stdin_target = std::string(line.substr(6));
      } else if (line.substr(0, 4) == "env " && !calls.empty()) {
        calls.back().env = std::string(line.substr(4));
      }
    }
    testsupport::WriteFile(log_, "");
    return calls;
  }

 private:
  testsupport::TempDir dir_;
  std::string home_;
  std::string log_;
  std::string old_path_;
};

}  // namespace corvane::gitx

#endif  // CORVANE_GITX_TEST_REPO_H_
