/*
 * Decodes and encodes the settings text kept with a project, and merges it with the repository's
 * own configuration into the values in force. Decoding walks the object key by key through small
 * readers that report success as a bool, so that the caller can name the byte where reading
 * stopped. Encoding writes a fixed key order, so equal settings give equal text. Effective starts
 * from the decoded text and is done there unless the source is "repo"; then it loads the
 * repository file and both scripts at each call and compares their hashes with the approved ones.
 */
#include "core/internal/workspace/project_settings.h"

#include <openssl/evp.h>

#include <optional>

#include "core/internal/config/repo.h"
#include "core/internal/config/repo_file.h"
#include "core/internal/jsonx/reader.h"
#include "core/internal/strfmt/json.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/workspace/errors.h"
#include "core/internal/workspace/manager.h"

namespace corvane::workspace {

namespace {

// A JSON null leaves the field as it was, as for any decoder of these
// objects.
bool ReadString(jsonx::Reader& in, std::string* out) {
  if (in.ConsumeNull()) return true;
  auto s = in.String();
  if (!s) return false;
  *out = std::move(*s);
  return true;
}

bool ReadBool(jsonx::Reader& in, bool* out) {
  if (in.ConsumeNull()) return true;
  auto b = in.Bool();
  if (!b) return false;
  *out = *b;
  return true;
}

// A repeated key replaces the earlier list, because the vector is cleared first. A string must
// follow each comma, so ["a",] fails; the list may then be half filled, but DecodeSettings drops
// the whole struct.
bool ReadStrings(jsonx::Reader& in, std::vector<std::string>* out) {
  if (in.ConsumeNull()) return true;
  if (!in.Consume('[')) return false;
  out->clear();
  if (in.Consume(']')) return true;
  do {
    auto s = in.String();
    if (!s) return false;
    out->push_back(std::move(*s));
  } while (in.Consume(','));
  return in.Consume(']');
}

errs::Error Malformed(size_t offset) {
  return errs::Errorf("decode project settings: malformed settings object at byte {}", offset);
}

void AppendKey(std::string& out, std::string_view key) {
  // The text starts as "{", so a size above 1 means a member is already there and a comma must
  // come first.
  if (out.size() > 1) out += ',';
  strfmt::AppendJSONString(out, key);
  out += ':';
}

void AppendText(std::string& out, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  AppendKey(out, key);
  strfmt::AppendJSONString(out, value);
}

// Each byte gives its high four bits and then its low four: 0xab becomes "ab", and 32 bytes make
// 64 digits. The case matters, since hashes are compared as text.
std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 0xf];
  }
  return hex;
}

// All three fields empty means no script. A file that exists but is empty still has its path and a
// hash.
struct Script {
  std::string path, body, hash;
};

// Whether rel stays inside the root once cleaned: relative, and no ".."
// that climbs above it.
bool Inside(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  int depth = 0;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    // "a/../b" goes through depths 1, 0, 1 and passes; "a/../../b" reaches -1 and is refused at
    // once, whatever follows. Only the text is judged here, not links on disk.
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// A repository script: nothing for an empty path or a missing file.
errs::Result<Script> ReadScript(const std::string& root, const std::string& rel) {
  if (rel.empty()) return Script{};
  if (!Inside(rel)) {
    return errs::Errorf("{}: script {} must be a relative path inside the project", ErrInvalid, strfmt::Quote(rel));
  }
  auto body = config::ReadRepoFile(root, rel);
  if (!body.ok()) {
    // A file refused for what it is counts as an invalid request; other read failures only gain
    // the script's path.
    if (errs::Is(body.error(), config::ErrRepoFile)) return errs::Errorf("{}: {}", ErrInvalid, body.error());
    return errs::Wrap(body.error(), "read script " + rel);
  }
  if (!*body) return Script{};
  // The hash is taken from the same bytes that are returned as the body, so an approval covers
  // exactly the text handed on, with no second read in between.
  return Script{rel, **body, Sha256Hex(**body)};
}

}  // namespace

errs::Result<Settings> DecodeSettings(std::string_view text) {
  Settings s;
  if (text.empty()) return s;
  jsonx::Reader in(text);
  if (!in.Consume('{')) return Malformed(in.offset());
  if (!in.Consume('}')) {
    do {
      auto key = in.String();
      if (!key || !in.Consume(':')) return Malformed(in.offset());
      bool ok = true;
      if (*key == "copy_files") {
        ok = ReadStrings(in, &s.CopyFiles);
      } else if (*key == "setup") {
        ok = ReadString(in, &s.Setup);
      } else if (*key == "teardown") {
        ok = ReadString(in, &s.Teardown);
      } else if (*key == "agent") {
        ok = ReadString(in, &s.Agent);
      } else if (*key == "quick_create") {
        ok = ReadBool(in, &s.QuickCreate);
      } else if (*key == "approved_setup_sha256") {
        ok = ReadString(in, &s.ApprovedSetup);
      } else if (*key == "approved_teardown_sha256") {
        ok = ReadString(in, &s.ApprovedTeardown);
      } else {
        // An unknown value is read and dropped, so it is gone once the settings are encoded again.
        ok = in.Value().has_value();
      }
      if (!ok) return Malformed(in.offset());
    } while (in.Consume(','));
    if (!in.Consume('}')) return Malformed(in.offset());
  }
  // Text after the closing brace is refused, as in "{} x".
  if (!in.AtEnd()) return Malformed(in.offset());
  return s;
}

std::string EncodeSettings(const Settings& s) {
  std::string out = "{";
  if (!s.CopyFiles.empty()) {
    AppendKey(out, "copy_files");
    out += '[';
    for (size_t i = 0; i < s.CopyFiles.size(); ++i) {
      if (i > 0) out += ',';
      strfmt::AppendJSONString(out, s.CopyFiles[i]);
    }
    out += ']';
  }
  AppendText(out, "setup", s.Setup);
  AppendText(out, "teardown", s.Teardown);
  AppendText(out, "agent", s.Agent);
  if (s.QuickCreate) {
    AppendKey(out, "quick_create");
    out += "true";
  }
  AppendText(out, "approved_setup_sha256", s.ApprovedSetup);
  AppendText(out, "approved_teardown_sha256", s.ApprovedTeardown);
  out += '}';
  return out;
}

errs::Result<Effective> Manager::Effective(const ctx::Context& ctx, const store::Project& p) const {
  auto stored = DecodeSettings(p.Settings);
  if (!stored.ok()) return stored.error();
  // Checked after decoding, so settings that do not decode are reported even when the context has
  // ended, and before any file is read.
  if (errs::Error err = ctx.Err()) return err;

  workspace::Effective eff;
  eff.BaseBranch = p.BaseBranch;
  eff.WorkspaceDefault = p.WorkspaceDefault;
  // Taken from the stored settings for both sources; the repository file does not change it.
  eff.QuickCreate = stored->QuickCreate;
  if (p.ConfigSource != "repo") {
    eff.CopyFiles = stored->CopyFiles;
    eff.Agent = stored->Agent;
    eff.Setup = eff.SetupBody = stored->Setup;
    eff.Teardown = eff.TeardownBody = stored->Teardown;
    eff.Approved = true;
    return eff;
  }

  auto repo = config::LoadRepo(p.Path);
  if (!repo.ok()) return errs::Wrap(repo.error(), "load repo config");
  const config::Repo& file = repo->Repo;
  // A plain folder keeps its own (empty) base and its checkout default.
  if (!file.BaseBranch.empty() && !p.BaseBranch.empty()) {
    eff.BaseBranch = file.BaseBranch;
    eff.BaseFromRepo = true;
  }
  if (!file.WorkspaceDefault.empty() && !p.BaseBranch.empty()) {
    eff.WorkspaceDefault = file.WorkspaceDefault;
    eff.WorkspaceDefaultFromRepo = true;
  }
  eff.CopyFiles = file.CopyFiles;
  eff.Agent = file.Agent;
  auto setup = ReadScript(p.Path, file.Setup);
  if (!setup.ok()) return setup.error();
  auto teardown = ReadScript(p.Path, file.Teardown);
  if (!teardown.ok()) return teardown.error();
  eff.Setup = setup->path;
  eff.SetupBody = setup->body;
  eff.SetupHash = setup->hash;
  eff.Teardown = teardown->path;
  eff.TeardownBody = teardown->body;
  eff.TeardownHash = teardown->hash;
  // An absent script's empty hash equals an empty approval, so a project with neither scripts nor
  // approvals counts as approved. Deleting an approved script makes this false until the empty
  // hash is approved in its place.
  eff.Approved = eff.SetupHash == stored->ApprovedSetup && eff.TeardownHash == stored->ApprovedTeardown;
  return eff;
}

}  // namespace corvane::workspace
