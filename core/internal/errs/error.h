// Error values for the whole core.
//
// An Error is either nil (success) or carries a text and the errors it wraps.
// Wrapping puts context in front of the cause ("open store: " + cause) and
// keeps the cause attached, so that callers can test for a sentinel error by
// identity anywhere in the chain with Is, never by comparing texts.
//
// Sentinels are declared once per component as inline constants:
//
//   inline const errs::Error ErrNotFound = errs::New("store: not found");
//
// and tested with errs::Is(err, store::ErrNotFound).
//
// An error can also carry a typed detail that callers find anywhere in the
// chain (an RPC status, an exit status):
//
//   errs::Error err = errs::WithDetail(errs::New("exit status 75"), ExitStatus{75});
//   if (const ExitStatus* s = errs::Detail<ExitStatus>(err)) ...
//
// Functions that produce a value return Result<T> (result.h); functions that
// produce none return Error. Nothing in the core throws across a package
// boundary.
#ifndef CORVANE_ERRS_ERROR_H_
#define CORVANE_ERRS_ERROR_H_

#include <fmt/format.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace corvane::errs {

class Error;

namespace detail {
struct Node;
}  // namespace detail

class [[nodiscard]] Error {
 public:
  // The nil error: success.
  Error() = default;

  bool ok() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  // The full text, causes included. Empty for the nil error.
  const std::string& message() const;

  // The errors this one wraps directly (none for a leaf or the nil error).
  const std::vector<Error>& causes() const;

  // Identity: two errors are equal when they are the same error value (copies
  // of one New or Wrap), never because their texts agree.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  friend Error New(std::string text);
  friend Error Join(std::string text, std::vector<Error> causes);
  template <typename T>
  friend Error WithDetail(const Error& err, T value);
  template <typename T>
  friend const T* Detail(const Error& err);
  explicit Error(std::shared_ptr<const detail::Node> node) : node_(std::move(node)) {}

  static Error Attach(const Error& err, std::shared_ptr<const void> value, const std::type_info& type);
  // The first detail of the given type in the tree, depth first.
  const void* Find(const std::type_info& type) const;

  std::shared_ptr<const detail::Node> node_;
};

// A new error with the given text and no cause. Each call makes a distinct
// identity, so sentinels are made once and shared.
Error New(std::string text);

// An error with the given text that wraps every non-nil error in causes. The
// text is taken as is: it should already contain the causes' texts where the
// reader needs them.
Error Join(std::string text, std::vector<Error> causes);

// "context: cause". Wrapping the nil error gives the nil error.
Error Wrap(const Error& cause, std::string_view context);

// Formats with fmt; every Error among the arguments prints as its text and
// becomes a cause of the result, like Go's %w:
//
//   errs::Errorf("{}: unknown agent {}", ErrInvalid, strfmt::Quote(agent))
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args);

// err with a detail of type T attached; the text stays err's and err stays
// its cause, so Is still finds what err wraps. Nil stays nil.
template <typename T>
Error WithDetail(const Error& err, T value) {
  return Error::Attach(err, std::make_shared<const T>(std::move(value)), typeid(T));
}

// The first detail of type T in err's tree (depth first), or null.
template <typename T>
const T* Detail(const Error& err) {
  return static_cast<const T*>(err.Find(typeid(T)));
}

// Whether err is target or wraps it, searching the whole tree of causes.
// Is(nil, nil) is true; Is(err, nil) is false for a non-nil err.
bool Is(const Error& err, const Error& target);

inline std::ostream& operator<<(std::ostream& os, const Error& err) {
  return os << (err.ok() ? std::string_view("<nil>") : std::string_view(err.message()));
}

namespace detail {
inline void CollectCauses(std::vector<Error>&) {}
template <typename T, typename... Rest>
void CollectCauses(std::vector<Error>& out, const T& first, const Rest&... rest) {
  if constexpr (std::is_same_v<std::decay_t<T>, Error>) {
    if (!first.ok()) out.push_back(first);
  }
  CollectCauses(out, rest...);
}
}  // namespace detail

template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::vector<Error> causes;
  detail::CollectCauses(causes, args...);
  return Join(fmt::format(format, std::forward<Args>(args)...), std::move(causes));
}

}  // namespace corvane::errs

template <>
struct fmt::formatter<corvane::errs::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const corvane::errs::Error& err, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(
        err.ok() ? std::string_view("<nil>") : std::string_view(err.message()), ctx);
  }
};

#endif  // CORVANE_ERRS_ERROR_H_
