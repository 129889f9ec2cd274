// A project's settings: the JSON object stored with the project, and the
// settings in force once a "repo" project's own .orvik/config.toml and
// script files are read over it (Manager::Effective).
//
//   auto s = workspace::DecodeSettings(row.Settings);
//   if (!s.ok()) return s.error();          // "decode project settings: ..."
//   s->Agent = "codex";
//   auto text = workspace::EncodeSettings(*s);
//
// Pure values and functions: safe from any thread.
#ifndef CORVANE_WORKSPACE_PROJECT_SETTINGS_H_
#define CORVANE_WORKSPACE_PROJECT_SETTINGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/result.h"

namespace corvane::workspace {

// The stored settings. Encoded with its keys in this order, each left out
// when empty or false: copy_files, setup, teardown, agent, quick_create,
// approved_setup_sha256, approved_teardown_sha256.
struct Settings {
  std::vector<std::string> CopyFiles{};  // files copied into a new worktree
  std::string Setup{};                   // the setup script's text ("local" source)
  std::string Teardown{};                // the teardown script's text ("local" source)
  std::string Agent{};                   // the project's default agent
  bool QuickCreate = false;
  std::string ApprovedSetup{};     // approved_setup_sha256: 64 lower-case hex digits
  std::string ApprovedTeardown{};  // approved_teardown_sha256

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Empty text gives empty settings; keys it does not know are skipped. Text
// that is not such an object: "decode project settings: <cause>".
errs::Result<Settings> DecodeSettings(std::string_view text);

// The JSON object of s; "{}" when everything is empty.
std::string EncodeSettings(const Settings& s);

// The settings in force for a project.
struct Effective {
  std::string BaseBranch{};  // empty: not a git repository
  bool BaseFromRepo = false;
  std::string WorkspaceDefault{};  // "checkout" or "worktree"
  bool WorkspaceDefaultFromRepo = false;
  std::vector<std::string> CopyFiles{};
  // "repo": the scripts' paths relative to the repository; "local": their
  // texts.
  std::string Setup{};
  std::string Teardown{};
  // The texts to run; empty: no script.
  std::string SetupBody{};
  std::string TeardownBody{};
  std::string Agent{};
  bool QuickCreate = false;
  // "repo" only: the SHA-256 of each script file, 64 lower-case hex
  // digits; empty when there is none.
  std::string SetupHash{};
  std::string TeardownHash{};
  // The scripts may run: always for "local"; for "repo" while both hashes
  // equal the approved ones.
  bool Approved = false;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_PROJECT_SETTINGS_H_
