/*
 * Turns config.toml into a User laid over the defaults, and separately lists the keys the file
 * holds. LoadUser starts from DefaultUser, reads and parses the file, and hands one Decoder and
 * that same User down through the Decode functions. Those return nothing: what they find wrong
 * comes out of Decoder::Finish, which must be asked before the record is used. CheckUser then
 * judges the finished record, whether a file was read or not. LoadUserKeys shares the reading and
 * parsing but walks the raw table, with no schema and no checks.
 */
#include "core/internal/config/user.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/internal/config/read_file.h"
#include "core/internal/config/toml_decode.h"
#include "core/internal/strfmt/float.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/file.h"

namespace corvane::config {

namespace {

// Counted in decoded characters, not bytes: 64 times "é" is 128 bytes and still fits.
constexpr size_t kMaxPlanName = 64;
constexpr int kMaxPlanPrice = 100000;

// The ASCII controls, then DEL and the C1 range up to U+009F: U+0085 is caught, a no-break space
// (U+00A0) is not.
bool IsControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// The file's bytes; nullopt when it does not exist. The same guards as a
// repository's files, links aside: the user may keep the file elsewhere.
errs::Result<std::optional<std::string>> ReadConfigFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a named pipe without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. There is no O_NOFOLLOW, so a link is followed.
  sys::Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    // Only a missing path counts as "no file". Any other failure, such as a lack of permission, is
    // reported, so that a file the user did write is not silently passed over for the defaults.
    if (errno == ENOENT) return std::optional<std::string>();
    return sys::Errno("open " + path, errno);
  }
  std::string data;
  // The kind tells whether data may be used: the two kinds tested below become errors here, since
  // only this function knows the path and the limit to name.
  auto kind = ReadRegularFile(fd.get(), path, kMaxConfigFileBytes, data);
  if (!kind.ok()) return kind.error();
  if (*kind == FileKind::kNotRegular) return errs::Errorf("read {}: not a regular file", path);
  if (*kind == FileKind::kTooLarge) {
    return errs::Errorf("read {}: exceeds {} bytes", path, kMaxConfigFileBytes);
  }
  return std::optional<std::string>(std::move(data));
}

std::string UserFile(const std::string& config_dir) {
  return (std::filesystem::path(config_dir) / kUserFile).string();
}

// Writes straight into a, so a key the file leaves out keeps what a already held. Returning false
// from the callback marks the key as unknown. Inside it, v and path are those of the key being
// visited and shadow the outer ones.
void DecodeAgent(Decoder& d, const toml::node& v, const std::string& path, Agent& a) {
  d.Fields(v, path, [&](const std::string& key, const toml::node& v, const std::string& path) {
    if (key == "command") {
      d.Strings(v, path, a.Command);
    } else if (key == "resume") {
      d.Strings(v, path, a.Resume);
    } else if (key == "session_id_args") {
      d.Strings(v, path, a.SessionIDArgs);
    } else if (key == "prompt_args") {
      d.Strings(v, path, a.PromptArgs);
    } else {
      return false;
    }
    return true;
  });
}

// A field stays nullopt unless its key is present, so a written 0 differs from an absent price.
// Negative, infinite and NaN values pass through here and are left to ModelPrice::Check.
void DecodeModelPrice(Decoder& d, const toml::node& v, const std::string& path, ModelPrice& m) {
  d.Fields(v, path, [&](const std::string& key, const toml::node& v, const std::string& path) {
    if (key == "input") {
      d.Number(v, path, m.Input);
    } else if (key == "output") {
      d.Number(v, path, m.Output);
    } else if (key == "cache_read") {
      d.Number(v, path, m.CacheRead);
    } else if (key == "cache_write_5m") {
      d.Number(v, path, m.CacheWrite5m);
    } else if (key == "cache_write_1h") {
      d.Number(v, path, m.CacheWrite1h);
    } else if (key == "fast") {
      d.Number(v, path, m.Fast);
    } else if (key == "web_search") {
      d.Number(v, path, m.WebSearch);
    } else {
      return false;
    }
    return true;
  });
}

void DecodePricing(Decoder& d, const toml::node& v, const std::string& path, Pricing& p) {
  d.Fields(v, path, [&](const std::string& key, const toml::node& v, const std::string& path) {
    if (key == "auto_update") {
      d.Bool(v, path, p.AutoUpdate);
    } else if (key == "models") {
      // The keys at this level are model names, not schema, so the callback accepts whatever name
      // comes. A quoted name with a dot, as in models."gpt-4.1", is one key and one map entry.
      d.Fields(v, path,
               [&](const std::string& model, const toml::node& v, const std::string& path) {
                 DecodeModelPrice(d, v, path, p.Models[model]);
                 return true;
               });
    } else {
      return false;
    }
    return true;
  });
}

// Checks types only; the limits on name and price belong to Plan::Check, which CheckUser calls
// later.
void DecodePlan(Decoder& d, const toml::node& v, const std::string& path, Plan& p) {
  d.Fields(v, path, [&](const std::string& key, const toml::node& v, const std::string& path) {
    if (key == "name") {
      d.String(v, path, p.Name);
    } else if (key == "price") {
      d.Number(v, path, p.Price);
    } else {
      return false;
    }
    return true;
  });
}

// The empty path makes the top-level keys appear in messages without a prefix. Values that need
// only a type check are stored directly; the two text forms go through a callback that parses the
// string and returns the error to report at that key.
void DecodeUser(Decoder& d, const toml::table& doc, User& u) {
  d.Fields(doc, "", [&](const std::string& key, const toml::node& v, const std::string& path) {
    if (key == "worktree_root") {
      d.String(v, path, u.WorktreeRoot);
    } else if (key == "branch_prefix") {
      d.String(v, path, u.BranchPrefix);
    } else if (key == "port_range") {
      d.Text(v, path, [&](const std::string& text) {
        auto r = ParsePortRange(text);
        if (!r.ok()) return r.error();
        // Assigned only once the text has parsed, so a refused range leaves the default in place.
        u.PortRange = *r;
        return errs::Error();
      });
    } else if (key == "idle_timeout") {
      d.Text(v, path, [&](const std::string& text) {
        auto t = clock::ParseDuration(text);
        if (!t.ok()) return errs::Errorf("duration {}: {}", strfmt::Quote(text), t.error());
        // A text such as "-5m" is a valid duration to the parser, so the sign needs its own test.
        // Zero is accepted.
        if (*t < clock::Duration::zero()) {
          return errs::Errorf("duration {}: must not be negative", strfmt::Quote(text));
        }
        u.IdleTimeout = *t;
        return errs::Error();
      });
    } else if (key == "scrollback_bytes") {
      d.Int(v, path, u.ScrollbackBytes);
    } else if (key == "detach_key") {
      d.String(v, path, u.DetachKey);
    } else if (key == "fetch_on_create") {
      d.Bool(v, path, u.FetchOnCreate);
    } else if (key == "shell_integration") {
      d.Bool(v, path, u.ShellIntegration);
    } else if (key == "notifications") {
      d.Bool(v, path, u.Notifications);
    } else if (key == "agents") {
      // An agent already present, built in, is decoded over: a file that
      // gives only its command keeps the rest.
      d.Fields(v, path, [&](const std::string& name, const toml::node& v, const std::string& path) {
        // The index creates an empty Agent for a new name. A bare [agents.aider] therefore ends up
        // with no command, which CheckAgent refuses.
        DecodeAgent(d, v, path, u.Agents[name]);
        return true;
      });
    } else if (key == "pricing") {
      DecodePricing(d, v, path, u.Pricing);
    } else if (key == "plans") {
      d.Fields(v, path,
               [&](const std::string& agent, const toml::node& v, const std::string& path) {
                 // Takes any agent name; CheckUser limits the names, so [plans.gemini] gets a
                 // message of its own instead of "unknown key".
                 DecodePlan(d, v, path, u.Plans[agent]);
                 return true;
               });
    } else {
      return false;
    }
    return true;
  });
}

// How many elements are exactly word: "--id={session_id}" does not count.
size_t CountElem(const std::vector<std::string>& args, std::string_view word) {
  return static_cast<size_t>(std::count(args.begin(), args.end(), word));
}

// Runs on the built-in agents as well as those from the file. An empty argument list is allowed
// and skips the placeholder rule, which is how the built-in codex passes without session_id_args.
errs::Error CheckAgent(const std::string& file, const std::string& name, const Agent& a) {
  if (a.Command.empty()) {
    return errs::Errorf("{}: agent {}: command must not be empty", file, strfmt::Quote(name));
  }
  if (!a.SessionIDArgs.empty() && CountElem(a.SessionIDArgs, "{session_id}") != 1) {
    return errs::Errorf("{}: agent {}: session_id_args must contain {{session_id}} exactly once",
                        file, strfmt::Quote(name));
  }
  if (!a.PromptArgs.empty() && CountElem(a.PromptArgs, "{prompt}") != 1) {
    return errs::Errorf("{}: agent {}: prompt_args must contain {{prompt}} exactly once", file,
                        strfmt::Quote(name));
  }
  return {};
}

// The checks that need the whole record, in their fixed order; the first
// failure ends them.
errs::Error CheckUser(const std::string& file, const User& u) {
  if (u.DetachKey != "ctrl-space" && u.DetachKey != "none") {
    return errs::Errorf("{}: detach_key {}: want \"ctrl-space\" or \"none\"", file,
                        strfmt::Quote(u.DetachKey));
  }
  if (u.ScrollbackBytes < 0) {
    return errs::Errorf("{}: scrollback_bytes {}: must not be negative", file, u.ScrollbackBytes);
  }
  // The maps iterate in key order, so with several bad entries the one reported is the first by
  // name, not the first in the file.
  for (const auto& [name, agent] : u.Agents) {
    if (errs::Error err = CheckAgent(file, name, agent)) return err;
  }
  for (const auto& [model, price] : u.Pricing.Models) {
    if (errs::Error err = price.Check()) {
      // The error from Check begins with the field's key, so joining it with a dot completes the
      // path: pricing.models."m1" and "input -1: ..." become one dotted name. Plans below work the
      // same way.
      return errs::Errorf("{}: pricing.models.{}.{}", file, strfmt::Quote(model), err);
    }
  }
  for (const auto& [agent, plan] : u.Plans) {
    if (agent != "claude" && agent != "codex") {
      return errs::Errorf("{}: plans.{}: want claude or codex", file, agent);
    }
    if (errs::Error err = plan.Check()) return errs::Errorf("{}: plans.{}.{}", file, agent, err);
  }
  return {};
}

// Recurses once per table level, which stays shallow because documents nested deeper than 64
// levels are refused at parsing. Keys are joined unquoted: "gpt-4.1" under pricing.models gives
// pricing.models.gpt-4.1.
void CollectKeys(const toml::table& t, const std::string& prefix, std::set<std::string>& out) {
  for (const auto& [key, value] : t) {
    std::string path =
        prefix.empty() ? std::string(key.str()) : prefix + "." + std::string(key.str());
    // Null for an array, so an array of tables adds its own path and nothing below it. The call
    // comes before the insert because the insert moves path away.
    if (const toml::table* sub = value.as_table()) CollectKeys(*sub, path, out);
    out.insert(std::move(path));
  }
}

}  // namespace

// The table of pointers fixes the order in which fields are tried, and with it which of several
// bad ones is named.
errs::Error ModelPrice::Check() const {
  const std::pair<const char*, const std::optional<double>*> fields[] = {
      {"input", &Input},
      {"output", &Output},
      {"cache_read", &CacheRead},
      {"cache_write_5m", &CacheWrite5m},
      {"cache_write_1h", &CacheWrite1h},
      {"fast", &Fast},
      {"web_search", &WebSearch},
  };
  for (const auto& [key, value] : fields) {
    // The first star asks whether the field is present, the second reads the number. NaN < 0 is
    // false, so isfinite is what catches NaN.
    if (*value && (!std::isfinite(**value) || **value < 0)) {
      return errs::Errorf("{} {}: must be a finite number, not negative", key,
                          strfmt::FormatFloat(**value));
    }
  }
  return {};
}

errs::Error Plan::Check() const {
  size_t chars = 0;
  bool control = false;
  for (std::string_view s = Name; !s.empty();) {
    auto [r, width] = strfmt::DecodeRune(s);
    chars++;
    control = control || IsControl(r);
    s.remove_prefix(width);
  }
  // Tested after the loop, so the message carries the full count, and an overlong name is reported
  // as such even if it also holds a control character.
  if (chars > kMaxPlanName)
    return errs::Errorf("name: {} characters, at most {}", chars, kMaxPlanName);
  if (control) return errs::New("name: control characters are not allowed");
  if (Price) {
    double p = *Price;
    // NaN fails both comparisons, so only isfinite refuses it; 0 and 100000 themselves are
    // accepted.
    if (!std::isfinite(p) || p < 0 || p > kMaxPlanPrice) {
      return errs::Errorf("price {}: want 0 to {} dollars", strfmt::FormatFloat(p), kMaxPlanPrice);
    }
    // std::round rounds half away from zero; a price in whole cents survives
    // the trip exactly.
    if (std::round(p * 100) / 100 != p) {
      return errs::Errorf("price {}: at most two decimals", strfmt::FormatFloat(p));
    }
  }
  return {};
}

// Each placeholder is an element by itself, as CountElem requires. By the usual convention "--"
// ends the options, so a prompt that starts with a dash is still taken as text.
std::map<std::string, Agent> BuiltinAgents() {
  return {
      {"claude",
       Agent{
           .Command = {"claude"},
           .Resume = {"claude", "--resume", "{session_id}"},
           .SessionIDArgs = {"--session-id", "{session_id}"},
           .PromptArgs = {"--", "{prompt}"},
       }},
      {"codex",
       Agent{
           .Command = {"codex", "--no-daemon"},
           .Resume = {"codex", "--no-daemon", "resume", "{session_id}"},
           .SessionIDArgs = {},
           .PromptArgs = {"--", "{prompt}"},
       }},
  };
}

User DefaultUser(const std::string& worktrees) {
  User u;
  u.WorktreeRoot = worktrees;
  u.Agents = BuiltinAgents();
  return u;
}

errs::Result<User> LoadUser(const std::string& config_dir, const std::string& worktrees) {
  std::string file = UserFile(config_dir);
  User u = DefaultUser(worktrees);

  auto bytes = ReadConfigFile(file);
  if (!bytes.ok()) return bytes.error();
  // An empty file still holds a value here and is parsed; only a missing one skips to the check.
  if (*bytes) {
    auto doc = ParseToml(**bytes);
    if (!doc.ok()) return errs::Errorf("parse {}: {}", file, doc.error());
    Decoder d;
    DecodeUser(d, *doc, u);
    // Must come before CheckUser, which would otherwise judge a record whose faulty keys still
    // hold their defaults.
    if (errs::Error err = d.Finish(file)) return err;
  }

  if (errs::Error err = CheckUser(file, u)) return err;
  return u;
}

errs::Result<std::set<std::string>> LoadUserKeys(const std::string& config_dir) {
  std::string file = UserFile(config_dir);
  auto bytes = ReadConfigFile(file);
  if (!bytes.ok()) return bytes.error();
  std::set<std::string> keys;
  if (!*bytes) return keys;
  auto doc = ParseToml(**bytes);
  // Unlike LoadUser, the message has no "parse " in front of the file name.
  if (!doc.ok()) return errs::Errorf("{}: {}", file, doc.error());
  CollectKeys(*doc, "", keys);
  return keys;
}

}  // namespace corvane::config
