// Channel: the release channel, "stable" or "dev".
//
// The channel picks the names of everything a build owns per user (root and
// state folders, bundle id, service label), so that a development build runs
// beside a released one without sharing a daemon, sockets or database.
//
//   auto ch = channel::Current();        // ORVIK_CHANNEL, else the build's default
//   if (!ch.ok()) return ch.error();
//   ch->RootDirName();                   // ".orvik" or ".orvik-dev"
#ifndef CORVANE_CHANNEL_CHANNEL_H_
#define CORVANE_CHANNEL_CHANNEL_H_

#include <functional>
#include <string>
#include <string_view>

#include "core/internal/buildinfo/buildinfo.h"
#include "core/internal/errs/result.h"

namespace corvane::channel {

class Channel {
 public:
  Channel() = default;
  // Unchecked: use Parse for text from outside. Every value but "dev" gets
  // the stable names.
  explicit Channel(std::string value) : value_(std::move(value)) {}

  const std::string& str() const { return value_; }

  // "io.mirelot.corvane" or "io.mirelot.corvane.dev".
  std::string BundleID() const;
  // BundleID followed by ".orvikd": the daemon's service label.
  std::string LaunchdLabel() const;
  // ".orvik" or ".orvik-dev".
  std::string RootDirName() const;
  // "Corvane" or "Corvane Dev".
  std::string StateDirName() const;
  // "corvane" or "corvane-dev".
  std::string XDGName() const;

  friend bool operator==(const Channel&, const Channel&) = default;

 private:
  bool IsDev() const { return value_ == "dev"; }

  std::string value_;
};

// Exactly "stable" or "dev" (case-sensitive, untrimmed); otherwise
// unknown channel "<text>" (want "stable" or "dev").
errs::Result<Channel> Parse(std::string_view text);

// A variable's value, empty when unset.
using Lookup = std::function<std::string(std::string_view name)>;

// ORVIK_CHANNEL when lookup gives it a non-empty value, else build_default.
// Either is checked with Parse; a bad ORVIK_CHANNEL is an error, never
// replaced by the default.
errs::Result<Channel> Resolve(const Lookup& lookup,
                              std::string_view build_default = buildinfo::kDefaultChannel);

// Resolve with the process environment.
errs::Result<Channel> Current();

}  // namespace corvane::channel

#endif  // CORVANE_CHANNEL_CHANNEL_H_
