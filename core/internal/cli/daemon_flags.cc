/*
 * Registers the daemon's options on a CLI11 command and later turns the parsed values back into
 * command-line words. Registration hands back a function instead of values, because the storage is
 * filled only when the command is parsed. That function does the checks CLI11 does not, and
 * DaemonArgs writes words that the same registration reads again as equal flags.
 */
#include "core/internal/cli/daemon_flags.h"

#include <memory>

#include "core/internal/strfmt/quote.h"

namespace corvane::cli {

namespace {

// Go's %q of a list of texts: ["a" "b"].
std::string QuoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) out += (i == 0 ? "" : " ") + strfmt::Quote(words[i]);
  return out + "]";
}

}  // namespace

std::function<errs::Result<DaemonFlags>()> AddDaemonFlags(CLI::App& cmd) {
  // CLI11 writes into these objects during the parse, after this function has returned. The
  // returned function shares their ownership, so it must stay alive until the parse is done.
  auto flags = std::make_shared<DaemonFlags>();
  auto idle = std::make_shared<std::string>();
  auto args = std::make_shared<std::vector<std::string>>();
  CLI::Option* idle_flag =
      cmd.add_option("--idle-timeout", *idle,
                     "exit after this long without clients or live sessions, 0 to never exit "
                     "(default: idle_timeout in config.toml)")
          ->type_name("duration");
  cmd.add_option("--session-bin", flags->sessionBin, "orvik-session executable (default: next to orvik)")
      ->type_name("string");
  cmd.add_option("--terminfo-src", flags->terminfoSrc,
                 "compiled terminfo directory to install for sessions (default: in the app's resources)")
      ->type_name("string");
  // Taken only to be refused by name.
  cmd.add_option("args", *args)->group("");

  return [flags, idle, idle_flag, args]() -> errs::Result<DaemonFlags> {
    if (!args->empty()) return errs::New("unexpected arguments: " + QuoteList(*args));
    DaemonFlags f = *flags;
    // The count tells a flag given as 0, which sets a zero duration, from an absent one, which
    // leaves idleTimeout unset.
    if (idle_flag->count() > 0) {
      auto d = clock::ParseDuration(*idle);
      if (!d.ok()) {
        return errs::Errorf("invalid argument {} for \"--idle-timeout\" flag: {}", strfmt::Quote(*idle), d.error());
      }
      if (*d < clock::Duration(0)) {
        return errs::Errorf("idle timeout {} must not be negative", clock::FormatDuration(*d));
      }
      f.idleTimeout = *d;
    }
    return f;
  };
}

std::vector<std::string> DaemonArgs(const DaemonFlags& f) {
  std::vector<std::string> out;
  // Tests whether a value is set, not whether it is nonzero: a timeout of 0 is handed on as
  // "--idle-timeout=0s".
  if (f.idleTimeout) out.push_back("--idle-timeout=" + clock::FormatDuration(*f.idleTimeout));
  if (!f.sessionBin.empty()) out.push_back("--session-bin=" + f.sessionBin);
  if (!f.terminfoSrc.empty()) out.push_back("--terminfo-src=" + f.terminfoSrc);
  return out;
}

}  // namespace corvane::cli
