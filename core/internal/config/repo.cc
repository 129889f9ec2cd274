/*
 * Loads a repository's configuration in steps: read the bytes, parse them as TOML, decode them
 * over the defaults in Repo, then check workspace_default. Each step returns its own error and
 * ends the load.
 */
#include "core/internal/config/repo.h"

#include <filesystem>

#include "core/internal/config/repo_file.h"
#include "core/internal/config/toml_decode.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::config {

namespace {

// Returning false marks a key as unknown. A claimed key returns true even if its value has the
// wrong type, since the Decoder keeps that error until Finish.
void DecodeRepo(Decoder& d, const toml::table& doc, Repo& r) {
  d.Fields(doc, "", [&](const std::string& key, const toml::node& v, const std::string& path) {
    if (key == "base_branch") {
      d.String(v, path, r.BaseBranch);
    } else if (key == "copy_files") {
      d.Strings(v, path, r.CopyFiles);
    } else if (key == "ports") {
      d.Strings(v, path, r.Ports);
    } else if (key == "setup") {
      d.String(v, path, r.Setup);
    } else if (key == "teardown") {
      d.String(v, path, r.Teardown);
    } else if (key == "agent") {
      d.String(v, path, r.Agent);
    } else if (key == "workspace_default") {
      d.String(v, path, r.WorkspaceDefault);
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace

errs::Result<LoadedRepo> LoadRepo(const std::string& root) {
  auto bytes = ReadRepoFile(root, kRepoFile);
  if (!bytes.ok()) return bytes.error();

  LoadedRepo out;
  if (!*bytes) return out;
  out.Exists = true;

  std::string file = (std::filesystem::path(root) / kRepoFile).string();
  auto doc = ParseToml(**bytes);
  if (!doc.ok()) return errs::Errorf("parse {}: {}", file, doc.error());
  Decoder d;
  DecodeRepo(d, *doc, out.Repo);
  if (errs::Error err = d.Finish(file)) return err;

  // Finish has already ruled out decoding errors, so kind is either the default or a string from
  // the file. Empty counts as unset and passes.
  const std::string& kind = out.Repo.WorkspaceDefault;
  if (!kind.empty() && kind != "checkout" && kind != "worktree") {
    return errs::Errorf("{}: workspace_default {}: want \"checkout\" or \"worktree\"", file,
                        strfmt::Quote(kind));
  }
  return out;
}

}  // namespace corvane::config
