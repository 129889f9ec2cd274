/*
 * Translates project settings between JSON text and a struct, and works out which settings apply
 * to one project. Effective decodes the stored text first; unless the source is "repo", that and
 * the project row are the whole answer. Otherwise the repository's configuration supplies the
 * values, and ReadScript checks, loads and hashes each script it names. The stored object still
 * supplies quick_create and the two approved hashes, which are compared with the fresh ones. The
 * code here keeps nothing between calls, so an edited script shows in the next result.
 */
#include "core/internal/workspace/effective.h"


#include <optional>
#include <utility>

#include "core/internal/config/repo.h"
#include "core/internal/config/repo_file.h"
#include "core/internal/digest/digest.h"
#include "core/internal/jsonx/reader.h"
#include "core/internal/paths/join.h"
#include "core/internal/strfmt/json.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/workspace/project.h"
#include "core/internal/workspace/state.h"

namespace corvane::workspace {

namespace {

errs::Error DecodeError(std::string_view cause) {
  return errs::New(fmt::format("decode project settings: {}", cause));
}

// A string value or null (which leaves the field as it is).
bool ReadString(jsonx::Reader& in, std::string& out) {
  if (in.ConsumeNull()) return true;
  auto s = in.String();
  if (!s) return false;
  out = std::move(*s);
  return true;
}

// Unlike ReadString, null empties the list here. A null element goes through ReadString and adds
// an empty string, so ["a",null] gives "a" and "".
bool ReadStrings(jsonx::Reader& in, std::vector<std::string>& out) {
  if (in.ConsumeNull()) {
    out.clear();
    return true;
  }
  if (!in.Consume('[')) return false;
  out.clear();
  // The empty array is settled before the loop, which demands a value after the bracket and after
  // each comma; ["a",] therefore fails.
  if (in.Consume(']')) return true;
  do {
    std::string s;
    if (!ReadString(in, s)) return false;
    out.push_back(std::move(s));
  } while (in.Consume(','));
  return in.Consume(']');
}

bool ReadBool(jsonx::Reader& in, bool& out) {
  if (in.ConsumeNull()) return true;
  auto b = in.Bool();
  if (!b) return false;
  out = *b;
  return true;
}

// The caller must have put exactly "{" into out: a size above 1 then means a member is already
// there and a comma is due.
void AppendKey(std::string& out, std::string_view key) {
  out += out.size() > 1 ? "," : "";
  strfmt::AppendJSONString(out, key);
  out += ':';
}

void AppendString(std::string& out, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  AppendKey(out, key);
  strfmt::AppendJSONString(out, value);
}

struct Script {
  std::string path;
  std::string body;
  std::string hash;
};

// A repository script: nothing for an empty path or a missing file.
errs::Result<Script> ReadScript(const std::string& root, const std::string& rel) {
  if (rel.empty()) return Script{};
  // Cleaning serves the check only; the read and the result keep rel as written. "a/../../x.sh"
  // cleans to "../x.sh" and is refused, while "a/../x.sh" cleans to "x.sh" and passes.
  std::string cleaned = paths::Clean(rel);
  if (rel[0] == '/' || cleaned == ".." || cleaned.starts_with("../")) {
    return errs::Errorf("{}: script {} must be a relative path inside the project", ErrInvalid,
                        strfmt::Quote(rel));
  }
  auto data = config::ReadRepoFile(root, rel);
  if (!data.ok()) {
    // A file the config reader refuses becomes ErrInvalid, so callers can tell a bad configuration
    // from an ordinary read failure.
    if (errs::Is(data.error(), config::ErrRepoFile)) return errs::Errorf("{}: {}", ErrInvalid, data.error());
    return errs::Errorf("read script {}: {}", rel, data.error());
  }
  if (!*data) return Script{};
  // The hash must be taken before the next line moves the bytes away.
  std::string hash = digest::Sha256Hex(**data);
  return Script{rel, std::move(**data), std::move(hash)};
}

}  // namespace

errs::Result<Settings> DecodeSettings(std::string_view text) {
  Settings s;
  if (text.empty()) return s;
  jsonx::Reader in(text);
  if (in.ConsumeNull()) {
    if (!in.AtEnd()) return DecodeError("invalid JSON");
    return s;
  }
  if (!in.Consume('{')) return DecodeError("not a JSON object");
  if (!in.Consume('}')) {
    do {
      auto key = in.String();
      if (!key || !in.Consume(':')) return DecodeError("invalid JSON");
      bool ok = true;
      if (*key == "copy_files") {
        ok = ReadStrings(in, s.CopyFiles);
      } else if (*key == "setup") {
        ok = ReadString(in, s.Setup);
      } else if (*key == "teardown") {
        ok = ReadString(in, s.Teardown);
      } else if (*key == "agent") {
        ok = ReadString(in, s.Agent);
      } else if (*key == "quick_create") {
        ok = ReadBool(in, s.QuickCreate);
      } else if (*key == "approved_setup_sha256") {
        ok = ReadString(in, s.ApprovedSetup);
      } else if (*key == "approved_teardown_sha256") {
        ok = ReadString(in, s.ApprovedTeardown);
      } else {
        // The value of an unknown key still has to be read past, or the loop would stop at it; a
        // malformed one fails.
        ok = in.Value().has_value();
      }
      if (!ok) return DecodeError(fmt::format("invalid value of {}", strfmt::Quote(*key)));
    } while (in.Consume(','));
    if (!in.Consume('}')) return DecodeError("invalid JSON");
  }
  if (!in.AtEnd()) return DecodeError("invalid JSON");
  return s;
}

std::string EncodeSettings(const Settings& s) {
  std::string out = "{";
  if (!s.CopyFiles.empty()) {
    AppendKey(out, "copy_files");
    out += '[';
    for (size_t i = 0; i < s.CopyFiles.size(); i++) {
      if (i > 0) out += ',';
      strfmt::AppendJSONString(out, s.CopyFiles[i]);
    }
    out += ']';
  }
  AppendString(out, "setup", s.Setup);
  AppendString(out, "teardown", s.Teardown);
  AppendString(out, "agent", s.Agent);
  // False is left out because it is also what decoding yields for a missing key.
  if (s.QuickCreate) {
    AppendKey(out, "quick_create");
    out += "true";
  }
  AppendString(out, "approved_setup_sha256", s.ApprovedSetup);
  AppendString(out, "approved_teardown_sha256", s.ApprovedTeardown);
  out += '}';
  return out;
}

errs::Result<Effective> State::Effective(const ctx::Context& ctx, const store::Project& project) const {
  auto stored = DecodeSettings(project.Settings);
  if (!stored.ok()) return stored.error();
  // The context is looked at after decoding and before the repository is read, so malformed
  // settings are reported even on a cancelled call.
  if (errs::Error err = ctx.Err()) return err;

  workspace::Effective e;
  e.BaseBranch = project.BaseBranch;
  e.WorkspaceDefault = project.WorkspaceDefault;
  e.QuickCreate = stored->QuickCreate;
  // Any source other than "repo" counts as local: its scripts are approved without a hash
  // comparison, and both hashes stay empty.
  if (project.ConfigSource != "repo") {
    e.CopyFiles = stored->CopyFiles;
    e.Agent = stored->Agent;
    e.Setup = e.SetupBody = stored->Setup;
    e.Teardown = e.TeardownBody = stored->Teardown;
    e.Approved = true;
    return e;
  }

  auto loaded = config::LoadRepo(project.Path);
  if (!loaded.ok()) return errs::Errorf("load repo config: {}", loaded.error());
  const config::Repo& repo = loaded->Repo;
  // A plain folder keeps its own base branch (none) and default kind.
  bool git = !project.BaseBranch.empty();
  if (git && !repo.BaseBranch.empty()) {
    e.BaseBranch = repo.BaseBranch;
    e.BaseFromRepo = true;
  }
  if (git && !repo.WorkspaceDefault.empty()) {
    e.WorkspaceDefault = repo.WorkspaceDefault;
    e.WorkspaceDefaultFromRepo = true;
  }
  // These replace the stored values outright, even with nothing: a stored agent does not show
  // through when the repository names none.
  e.CopyFiles = repo.CopyFiles;
  e.Agent = repo.Agent;
  auto setup = ReadScript(project.Path, repo.Setup);
  if (!setup.ok()) return setup.error();
  auto teardown = ReadScript(project.Path, repo.Teardown);
  if (!teardown.ok()) return teardown.error();
  e.Setup = std::move(setup->path);
  e.SetupBody = std::move(setup->body);
  e.SetupHash = std::move(setup->hash);
  e.Teardown = std::move(teardown->path);
  e.TeardownBody = std::move(teardown->body);
  e.TeardownHash = std::move(teardown->hash);
  // Both must match. A missing script has an empty hash, equal to an empty approval, so a project
  // without scripts is approved; an approval left over from a deleted script withholds it for
  // both.
  e.Approved = e.SetupHash == stored->ApprovedSetup && e.TeardownHash == stored->ApprovedTeardown;
  return e;
}

errs::Result<Effective> Projects::Effective(const ctx::Context& ctx, const store::Project& project) const {
  return s_.Effective(ctx, project);
}

}  // namespace corvane::workspace
