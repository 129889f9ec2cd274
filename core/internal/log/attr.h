// Attr: one key and value of a log line.
//
//   logger.Info("rejecting connection", {{"uid", uid}, {"err", err}});
//
// Values are texts, booleans, integers, floating-point numbers, errors,
// durations and times, each written in its natural JSON form: numbers as
// numbers (NaN and infinities as the texts "NaN", "+Inf", "-Inf"), an error
// as its message (null for the nil error), a duration as its text ("1.2ms")
// and a time as RFC 3339 with nanoseconds in UTC. A text or error longer
// than kMaxValueBytes keeps its first kMaxValueBytes bytes (cut back to a
// whole UTF-8 character) and says how long it was:
//   "xxxx... (4194304 bytes in all)"
#ifndef CORVANE_LOG_ATTR_H_
#define CORVANE_LOG_ATTR_H_

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/internal/clock/time.h"
#include "core/internal/errs/error.h"

namespace corvane::log {

inline constexpr size_t kMaxValueBytes = 16384;

// Appends s as a JSON string, cut as above. Messages and keys go through it
// too.
void AppendBoundedJSONString(std::string& out, std::string_view s);

// Converts implicitly from every supported type, so that attributes can be
// written as {"key", value}.
class Value {
 public:
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(bool b) : v_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T n) : v_(Widen(n)) {}
  Value(double d) : v_(d) {}
  Value(errs::Error err) : v_(std::move(err)) {}
  Value(clock::Duration d) : v_(d) {}
  template <typename Rep, typename Period>
  Value(std::chrono::duration<Rep, Period> d) : v_(std::chrono::duration_cast<clock::Duration>(d)) {}
  Value(clock::Time t) : v_(t) {}

  // Other pointers would silently become booleans.
  template <typename T>
    requires(!std::same_as<std::remove_cv_t<T>, char>)
  Value(T*) = delete;
  Value(std::nullptr_t) = delete;

  // Appends the value as JSON.
  void AppendJSON(std::string& out) const;

 private:
  using Storage =
      std::variant<std::string, bool, int64_t, uint64_t, double, errs::Error, clock::Duration, clock::Time>;

  template <std::integral T>
  static Storage Widen(T n) {
    if constexpr (std::is_signed_v<T>) {
      return static_cast<int64_t>(n);
    } else {
      return static_cast<uint64_t>(n);
    }
  }

  Storage v_;
};

struct Attr {
  Attr(std::string_view k, Value v) : key(k), value(std::move(v)) {}

  std::string key;
  Value value;
};

}  // namespace corvane::log

#endif  // CORVANE_LOG_ATTR_H_
