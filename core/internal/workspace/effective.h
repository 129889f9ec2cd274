// A project's settings: the object stored with the project, and the
// settings in force once the repository's own configuration is applied.
//
// The stored Settings are a JSON object in the project row's settings
// column. A project whose configuration source is "repo" takes its files
// to copy, its agent and its scripts from .orvik/config.toml and the script
// files in the repository instead; those scripts run only while their
// SHA-256 matches the approval stored with the project.
//
//   auto eff = projects.Effective(ctx, project);   // Projects, project.h
//   if (!eff.ok()) return eff.error();
//   if (!eff->SetupBody.empty() && eff->Approved) ... run the setup script
//
// Plain values and pure functions: safe from any thread.
#ifndef CORVANE_WORKSPACE_EFFECTIVE_H_
#define CORVANE_WORKSPACE_EFFECTIVE_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/result.h"
#include "core/internal/store/rows.h"

namespace corvane::workspace {

// The stored settings object; every key is left out when empty.
struct Settings {
  std::vector<std::string> CopyFiles{};  // "copy_files"
  std::string Setup{};                   // "setup": the setup script's body
  std::string Teardown{};                // "teardown"
  std::string Agent{};                   // "agent": default agent of new sessions
  bool QuickCreate = false;            // "quick_create"
  std::string ApprovedSetup{};           // "approved_setup_sha256": 64 lower-case hex digits
  std::string ApprovedTeardown{};        // "approved_teardown_sha256"

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The stored text decoded. An empty text (or null) gives empty settings;
// keys not listed above are ignored. Anything that is not such a JSON
// object fails with "decode project settings: <cause>".
errs::Result<Settings> DecodeSettings(std::string_view text);

// The JSON object text of s, empty keys left out ("{}" for none).
std::string EncodeSettings(const Settings& s);

// The settings in force for a project (Projects::Effective).
struct Effective {
  std::string BaseBranch{};  // empty: a folder that is not a git repository
  bool BaseFromRepo = false;
  store::WorkspaceKind WorkspaceDefault{};
  bool WorkspaceDefaultFromRepo = false;
  std::vector<std::string> CopyFiles{};
  // Source "repo": the script's path relative to the repository; otherwise
  // the stored body.
  std::string Setup{};
  std::string Teardown{};
  // The script texts to run; empty: no such script.
  std::string SetupBody{};
  std::string TeardownBody{};
  std::string Agent{};
  bool QuickCreate = false;
  // Source "repo" only: SHA-256 of the script file; empty without one.
  std::string SetupHash{};
  std::string TeardownHash{};
  // The scripts may run.
  bool Approved = false;

  friend bool operator==(const Effective&, const Effective&) = default;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_EFFECTIVE_H_
