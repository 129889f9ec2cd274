// Result<T>: a value or the error that prevented it.
//
//   Result<Project> GetProject(...);
//   auto project = GetProject(ctx, id);
//   if (!project.ok()) return errs::Wrap(project.error(), "load project");
//   Use(*project);
#ifndef CORVANE_ERRS_RESULT_H_
#define CORVANE_ERRS_RESULT_H_

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/internal/errs/error.h"

namespace corvane::errs {

template <typename T>
class [[nodiscard]] Result {
 public:
  template <typename U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : value_(std::in_place, std::forward<U>(value)) {}  // NOLINT: implicit by design
  // A Result made from an error must carry a non-nil one.
  Result(Error error) : error_(std::move(error)) { assert(!error_.ok()); }  // NOLINT

  // Told by the value, which the compiler can see is absent after an error
  // (it cannot see that an error is never nil).
  bool ok() const { return value_.has_value(); }
  const Error& error() const { return error_; }

  T& value() & { assert(ok()); return *value_; }
  const T& value() const& { assert(ok()); return *value_; }
  T&& value() && { assert(ok()); return std::move(*value_); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The value, or fallback when there is an error.
  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace corvane::errs

#endif  // CORVANE_ERRS_RESULT_H_
