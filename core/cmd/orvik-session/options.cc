/*
 * Turns the argument list into a checked Options value. ParseOptions builds a table of flags whose
 * set functions write straight into the result, walks the arguments against it until the command
 * begins, then checks the values in a fixed order and fills in the working directory. Syntax
 * errors go through fail, which also prints the message and the listing made from the same table;
 * the later checks only return their error.
 */
#include "core/cmd/orvik-session/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>

#include "core/internal/ids/ids.h"
#include "core/internal/session/stream/payload.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/error.h"

namespace corvane::sessioncmd {

namespace {

constexpr char kUsage[] = "usage: orvik-session -id <id> -cols <n> -rows <n> -- <command> [args...]";

// One option of the listing: its value kind, description and default as
// shown, and how a value is taken (an error text on failure).
struct Flag {
  const char* name;
  const char* kind;  // empty for a boolean
  const char* usage;
  std::string shown_default;
  // An empty string means success. It is null for the boolean, which the parsing loop handles
  // itself because it takes no following argument.
  std::function<std::string(const std::string&)> set;
};

// strconv's integer forms: base prefixes 0x, 0o, 0b and a leading 0.
std::string ParseInteger(const std::string& s, bool is_signed, int64_t& out_signed, uint64_t& out_unsigned) {
  // The library functions skip leading space and accept a sign even for unsigned values: "-1"
  // would come back as 18446744073709551615 and not as an error.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])) || (!is_signed && (s[0] == '-' || s[0] == '+'))) {
    return "parse error";
  }
  for (char c : s) {
    if (c == '_' || c == ' ') return "parse error";
  }
  // Overflow is told only through errno, which a successful call leaves as it was, so it has to be
  // cleared first.
  errno = 0;
  char* end = nullptr;
  if (is_signed) {
    long long v = std::strtoll(s.c_str(), &end, 0);
    // Trailing characters are checked before the range, so a number that is both too long and
    // followed by "x" gives "parse error".
    if (*end != '\0') return "parse error";
    if (errno == ERANGE) return "value out of range";
    out_signed = v;
  } else {
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (*end != '\0') return "parse error";
    if (errno == ERANGE) return "value out of range";
    out_unsigned = v;
  }
  return "";
}

void PrintUsage(std::FILE* out, const std::vector<Flag>& flags) {
  if (out == nullptr) return;
  std::string text = "Usage of orvik-session:\n";
  for (const Flag& f : flags) {
    text += std::string("  -") + f.name;
    if (*f.kind != '\0') text += std::string(" ") + f.kind;
    text += std::string("\n    \t") + f.usage;
    if (!f.shown_default.empty()) text += " (default " + f.shown_default + ")";
    text += "\n";
  }
  std::fputs(text.c_str(), out);
}

bool ParseBool(const std::string& s, bool& out) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return out = true, true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return out = false, true;
  }
  return false;
}

}  // namespace

errs::Result<Options> ParseOptions(const std::vector<std::string>& args, const std::string& default_run_dir,
                                   std::FILE* usage) {
  Options o;
  // Set before the parse, so that -run-dir replaces it.
  o.run_dir = default_run_dir;
  // The returned setters keep a reference to a field of o, so the flag table must not be used
  // after o is gone.
  auto uint_flag = [](uint64_t& v) {
    return [&v](const std::string& s) {
      int64_t unused = 0;
      return ParseInteger(s, false, unused, v);
    };
  };
  auto duration_flag = [](clock::Duration& v) {
    return [&v](const std::string& s) -> std::string {
      auto d = clock::ParseDuration(s);
      // On failure the field keeps its former value.
      if (!d.ok()) return "parse error";
      v = *d;
      return "";
    };
  };
  auto string_flag = [](std::string& v) {
    return [&v](const std::string& s) {
      v = s;
      return std::string();
    };
  };
  // In the order of the listing: by name.
  std::vector<Flag> flags = {
      {"cols", "uint", "terminal columns", "80", uint_flag(o.cols)},
      {"cwd", "string", "working directory of the command (default: current directory)", "", string_flag(o.cwd)},
      {"foreground", "", "stay in the foreground instead of detaching", "", nullptr},
      {"id", "string", "session id", "", string_flag(o.id)},
      {"label", "value", "opaque key=value label reported by Info (repeatable)", "",
       [&o](const std::string& s) -> std::string {
         // The first "=" splits: "a=b=c" gives key "a" and value "b=c", "a=" gives an empty value,
         // and "=x" is refused for its empty key.
         size_t eq = s.find('=');
         if (eq == std::string::npos || eq == 0) return "want key=value";
         std::string key = s.substr(0, eq);
         if (o.labels.count(key) > 0) return "key " + strfmt::Quote(key) + " given twice";
         o.labels[key] = s.substr(eq + 1);
         return "";
       }},
      {"linger", "duration", "how long an exited session waits for contact", "24h0m0s", duration_flag(o.linger)},
      {"rows", "uint", "terminal rows", "24", uint_flag(o.rows)},
      {"run-dir", "string", "directory for the session's sockets and log",
       default_run_dir.empty() ? "" : strfmt::Quote(default_run_dir), string_flag(o.run_dir)},
      {"scrollback-bytes", "int", "scrollback limit in bytes", "10000000",
       [&o](const std::string& s) {
         uint64_t unused = 0;
         return ParseInteger(s, true, o.scrollback, unused);
       }},
      {"start-on-attach", "duration",
       "start the command on the first attach, at its size, or after this long without one (0: start at once)", "",
       duration_flag(o.start_on_attach)},
  };

  auto fail = [&](std::string text) -> errs::Error {
    if (usage != nullptr) std::fprintf(usage, "%s\n", text.c_str());
    PrintUsage(usage, flags);
    return errs::New(std::move(text));
  };

  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    // An empty argument or a lone "-" is not an option, so the command starts there.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    bool has_value = false;
    std::string value;
    // "-rows=40" becomes name "rows" and value "40". "-cwd=" has a value too, an empty one, which
    // later falls back to the current directory.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const Flag* flag = nullptr;
    for (const Flag& f : flags) {
      if (name == f.name) flag = &f;
    }
    if (flag == nullptr) {
      // Looked at only after the table, so a flag defined under either name would win. Help is
      // returned as an error, which makes the program exit with 1.
      if (name == "help" || name == "h") {
        PrintUsage(usage, flags);
        return errs::New("flag: help requested");
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (flag->set == nullptr) {  // the one boolean
      if (has_value && !ParseBool(value, o.foreground)) {
        return fail("invalid boolean value " + strfmt::Quote(value) + " for -" + name + ": parse error");
      }
      if (!has_value) o.foreground = true;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      // The next argument is taken whatever it looks like: in "-id -- sh" the id is "--" and the
      // options go on at "sh".
      value = args[++i];
    }
    if (std::string err = flag->set(value); !err.empty()) {
      return fail("invalid value " + strfmt::Quote(value) + " for flag -" + name + ": " + err);
    }
  }
  // Here i is at the first argument of the command, or at args.size() when there is none, which
  // leaves the command empty for the check below.
  o.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());

  if (!ids::Valid(o.id)) return errs::Errorf("invalid session id {}", strfmt::Quote(o.id));
  if (o.command.empty()) return errs::New(kUsage);
  if (o.run_dir.empty()) return errs::New("no run directory");
  if (o.cols < 1 || o.rows < 1) return errs::Errorf("invalid size {}x{}", o.cols, o.rows);
  // Besides refusing absurd sizes, the limit keeps the narrowing to 16 bits in the foreground path
  // free of loss.
  if (constexpr uint64_t kMax = session::stream::MaxDimension; o.cols > kMax || o.rows > kMax) {
    return errs::Errorf("invalid size {}x{}: at most {}x{}", o.cols, o.rows, kMax, kMax);
  }
  if (o.start_on_attach < clock::Duration::zero()) {
    return errs::Errorf("invalid start-on-attach delay {}", clock::FormatDuration(o.start_on_attach));
  }
  if (o.cwd.empty()) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) return errs::Errorf("working directory: {}", sys::Errno("getwd", errno));
    o.cwd = buf;
  }
  // Checked even when the path comes from getcwd. stat follows symbolic links, so a link to a
  // directory is accepted.
  struct stat st;
  if (stat(o.cwd.c_str(), &st) != 0) return errs::Errorf("working directory {}: {}", o.cwd, sys::Errno("", errno));
  if (!S_ISDIR(st.st_mode)) return errs::Errorf("working directory {}: {}", o.cwd, sys::Errno("", ENOTDIR));
  return o;
}

}  // namespace corvane::sessioncmd
