/*
 * Turns text into a checked channel and derives the per-user names from it. Current hands the
 * process environment to Resolve, which picks one source and passes it to Parse; the name methods
 * then branch on one test for dev.
 */
#include "core/internal/channel/channel.h"

#include <cstdlib>

#include "core/internal/strfmt/quote.h"

namespace corvane::channel {

namespace {
constexpr std::string_view kStable = "stable";
constexpr std::string_view kDev = "dev";
constexpr std::string_view kVariable = "ORVIK_CHANNEL";
}  // namespace

std::string Channel::BundleID() const { return IsDev() ? "io.mirelot.corvane.dev" : "io.mirelot.corvane"; }

std::string Channel::LaunchdLabel() const { return BundleID() + ".orvikd"; }

std::string Channel::RootDirName() const { return IsDev() ? ".orvik-dev" : ".orvik"; }

std::string Channel::StateDirName() const { return IsDev() ? "Corvane Dev" : "Corvane"; }

std::string Channel::XDGName() const { return IsDev() ? "corvane-dev" : "corvane"; }

errs::Result<Channel> Parse(std::string_view text) {
  if (text == kStable || text == kDev) return Channel(std::string(text));
  return errs::Errorf("unknown channel {} (want {} or {})", strfmt::Quote(text), strfmt::Quote(kStable),
                      strfmt::Quote(kDev));
}

errs::Result<Channel> Resolve(const Lookup& lookup, std::string_view build_default) {
  std::string value = lookup(kVariable);
  if (!value.empty()) {
    auto ch = Parse(value);
    // Naming the variable tells a bad setting from a bad build default, which gets its own prefix
    // below.
    if (!ch.ok()) return errs::Errorf("{}: {}", kVariable, ch.error());
    return ch;
  }
  // The build system only offers valid defaults; checked all the same.
  auto ch = Parse(build_default);
  if (!ch.ok()) return errs::Errorf("default channel: {}", ch.error());
  return ch;
}

errs::Result<Channel> Current() {
  return Resolve([](std::string_view name) {
    // getenv needs a null-terminated name, which a string_view does not promise, hence the copy. A
    // null result becomes empty, which Resolve treats as unset.
    const char* v = std::getenv(std::string(name).c_str());
    return std::string(v ? v : "");
  });
}

}  // namespace corvane::channel
