/*
 * Builds and searches the tree of nodes behind Error. New, Join and Attach each make a const node,
 * and Wrap goes through Join. Copies of an Error share its node, whose address is the error's
 * identity. Is and Find walk the causes depth first.
 */
#include "core/internal/errs/error.h"

namespace corvane::errs {

namespace detail {
struct Node {
  std::string text;
  std::vector<Error> causes;
  std::shared_ptr<const void> detail;
  const std::type_info* detail_type = nullptr;
};
}  // namespace detail

namespace {
// message() and causes() return references, so the nil error needs objects that outlive the call.
const std::string kEmpty;
const std::vector<Error> kNoCauses;
}  // namespace

const std::string& Error::message() const { return node_ ? node_->text : kEmpty; }

const std::vector<Error>& Error::causes() const { return node_ ? node_->causes : kNoCauses; }

Error New(std::string text) {
  return Error(std::make_shared<const detail::Node>(detail::Node{std::move(text), {}, nullptr, nullptr}));
}

Error Join(std::string text, std::vector<Error> causes) {
  std::erase_if(causes, [](const Error& e) { return e.ok(); });
  return Error(std::make_shared<const detail::Node>(detail::Node{std::move(text), std::move(causes), nullptr, nullptr}));
}

Error Wrap(const Error& cause, std::string_view context) {
  if (cause.ok()) return Error();
  std::string text;
  text.reserve(context.size() + 2 + cause.message().size());
  text.append(context).append(": ").append(cause.message());
  return Join(std::move(text), {cause});
}

Error Error::Attach(const Error& err, std::shared_ptr<const void> value, const std::type_info& type) {
  if (err.ok()) return Error();
  // The new node has its own identity; err stays reachable as its only cause. The type is kept by
  // pointer, which holds because type_info objects last until the program ends.
  return Error(std::make_shared<const detail::Node>(detail::Node{err.message(), {err}, std::move(value), &type}));
}

const void* Error::Find(const std::type_info& type) const {
  if (!node_) return nullptr;
  // The outermost detail of a type wins over deeper ones.
  if (node_->detail_type != nullptr && *node_->detail_type == type) return node_->detail.get();
  for (const Error& cause : node_->causes) {
    if (const void* found = cause.Find(type)) return found;
  }
  return nullptr;
}

bool Is(const Error& err, const Error& target) {
  if (err == target) return true;
  // No tree holds a nil cause, so a search for nil could not succeed.
  if (target.ok()) return false;
  for (const Error& cause : err.causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

}  // namespace corvane::errs
