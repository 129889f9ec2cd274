// The orvik program run as a real process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Ran {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Ran RunOrvik(const std::vector<std::string>& args) {
  std::string dir_template = (std::filesystem::temp_directory_path() / "orvik-test-XXXXXX").string();
  char* dir = mkdtemp(dir_template.data());
  EXPECT_NE(dir, nullptr);
  std::filesystem::path out_path = std::filesystem::path(dir) / "out";
  std::filesystem::path err_path = std::filesystem::path(dir) / "err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> argv_s = {ORVIK_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  Ran r;
  pid_t pid = -1;
  int rc = posix_spawn(&pid, ORVIK_BIN, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  if (rc == 0) {
    int wstatus = 0;
    EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(wstatus)) << wstatus;
    r.status = WEXITSTATUS(wstatus);
  }
  r.out = Slurp(out_path);
  r.err = Slurp(err_path);
  std::filesystem::remove_all(dir);
  return r;
}

TEST(Orvik, VersionFlag) {
  Ran r = RunOrvik({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "orvik version v0.1.0\n");
  EXPECT_EQ(r.err, "");
}

TEST(Orvik, HelpExitsZero) {
  for (const auto& args : {std::vector<std::string>{}, {"--help"}, {"-h"}, {"help"}}) {
    Ran r = RunOrvik(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Run coding agents side by side"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--json"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(Orvik, UnknownCommandOrFlagIsOneErrorLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: any single "orvik: " line
  };
  const Case cases[] = {
      {{"frobnicate"}, "orvik: unknown command \"frobnicate\" for \"orvik\"\n"},
      {{"--frobnicate"}, ""},
      {{"help", "--frobnicate"}, ""},
  };
  for (const Case& c : cases) {
    Ran r = RunOrvik(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_TRUE(r.err.starts_with("orvik: ")) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      EXPECT_NE(r.err.find("--frobnicate"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
