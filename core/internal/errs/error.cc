#include "core/internal/errs/error.h"

namespace corvane::errs {

namespace detail {
struct Node {
  std::string text;
  std::vector<Error> causes;
};
}  // namespace detail

namespace {
const std::string kEmpty;
const std::vector<Error> kNoCauses;
}  // namespace

const std::string& Error::message() const { return node_ ? node_->text : kEmpty; }

const std::vector<Error>& Error::causes() const { return node_ ? node_->causes : kNoCauses; }

Error New(std::string text) {
  return Error(std::make_shared<const detail::Node>(detail::Node{std::move(text), {}}));
}

Error Join(std::string text, std::vector<Error> causes) {
  std::erase_if(causes, [](const Error& e) { return e.ok(); });
  return Error(std::make_shared<const detail::Node>(detail::Node{std::move(text), std::move(causes)}));
}

Error Wrap(const Error& cause, std::string_view context) {
  if (cause.ok()) return Error();
  std::string text;
  text.reserve(context.size() + 2 + cause.message().size());
  text.append(context).append(": ").append(cause.message());
  return Join(std::move(text), {cause});
}

bool Is(const Error& err, const Error& target) {
  if (err == target) return true;
  if (target.ok()) return false;
  for (const Error& cause : err.causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

}  // namespace corvane::errs
