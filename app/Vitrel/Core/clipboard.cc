/*
 * Keeps the promise that each clipboard request is answered exactly once. In all three classes the
 * stored callback is itself the state: while it is set the request is open, and Complete, Deny or
 * a move takes it out. Destroying a request, or assigning over it, goes through Deny, so whoever
 * asked hears a refusal instead of nothing.
 */
#include "app/Vitrel/Core/clipboard.h"

#include <utility>

namespace corvane::vitrel {
namespace {

// Takes the answer out, so that it runs at most once even if it drops the
// request that holds it.
template <typename F>
F Take(F& f) {
  F taken = std::move(f);
  // A moved-from std::function is left in an unspecified state, so it is emptied by hand.
  // Otherwise answered() could still say no, and the destructor could call the answer again.
  f = nullptr;
  return taken;
}

}  // namespace

ClipboardReadRequest::ClipboardReadRequest(ClipboardLocation location, std::vector<std::string> mimes, bool list,
                                           bool from_program, Answer answer)
    : location_(location), mimes_(std::move(mimes)), list_(list), from_program_(from_program),
      answer_(std::move(answer)) {}
// The source gives up its answer, so its destructor denies nothing. This is what lets a request be
// passed by value through callbacks.
ClipboardReadRequest::ClipboardReadRequest(ClipboardReadRequest&& o) noexcept
    : location_(o.location_), mimes_(std::move(o.mimes_)), list_(o.list_), from_program_(o.from_program_),
      answer_(Take(o.answer_)) {}
ClipboardReadRequest& ClipboardReadRequest::operator=(ClipboardReadRequest&& o) noexcept {
  // Without this check, moving a request onto itself would deny it.
  if (this != &o) {
    // The request about to be overwritten is refused first, while its own answer is still held;
    // replacing the answer directly would leave its asker waiting.
    Deny();
    location_ = o.location_;
    mimes_ = std::move(o.mimes_);
    list_ = o.list_;
    from_program_ = o.from_program_;
    answer_ = Take(o.answer_);
  }
  return *this;
}
ClipboardReadRequest::~ClipboardReadRequest() { Deny(); }

void ClipboardReadRequest::Complete(std::vector<ClipboardContent> contents, std::vector<std::string> available,
                                    bool confirmed) {
  // The callback runs from a local copy and no member is touched after it, so it may destroy this
  // request. On a second call the answer is empty and the arguments are dropped.
  if (Answer f = Take(answer_)) f(true, std::move(contents), std::move(available), confirmed);
}
void ClipboardReadRequest::Deny() {
  if (Answer f = Take(answer_)) f(false, {}, {}, false);
}

ClipboardConfirmRequest::ClipboardConfirmRequest(ClipboardRequest kind, std::vector<ClipboardContent> contents,
                                                 std::vector<std::string> available, Answer answer)
    : kind_(kind), contents_(std::move(contents)), available_(std::move(available)), answer_(std::move(answer)) {}
ClipboardConfirmRequest::ClipboardConfirmRequest(ClipboardConfirmRequest&& o) noexcept
    : kind_(o.kind_), contents_(std::move(o.contents_)), available_(std::move(o.available_)),
      answer_(Take(o.answer_)) {}
ClipboardConfirmRequest& ClipboardConfirmRequest::operator=(ClipboardConfirmRequest&& o) noexcept {
  if (this != &o) {
    // As for a read: the old confirmation is refused before its contents are replaced.
    Deny();
    kind_ = o.kind_;
    contents_ = std::move(o.contents_);
    available_ = std::move(o.available_);
    answer_ = Take(o.answer_);
  }
  return *this;
}
ClipboardConfirmRequest::~ClipboardConfirmRequest() { Deny(); }

// The parameters are taken by value, so a caller can hand back this request's own contents() and
// available() as copies.
void ClipboardConfirmRequest::Complete(std::vector<ClipboardContent> contents, std::vector<std::string> available) {
  if (Answer f = Take(answer_)) f(true, std::move(contents), std::move(available));
}
void ClipboardConfirmRequest::Deny() {
  if (Answer f = Take(answer_)) f(false, {}, {});
}

ClipboardWriteRequest::ClipboardWriteRequest(ClipboardLocation location, std::vector<ClipboardContent> contents,
                                             bool confirm, Answer answer)
    : location_(location), contents_(std::move(contents)), confirm_(confirm), answer_(std::move(answer)) {}
ClipboardWriteRequest::ClipboardWriteRequest(ClipboardWriteRequest&& o) noexcept
    : location_(o.location_), contents_(std::move(o.contents_)), confirm_(o.confirm_), answer_(Take(o.answer_)) {}
ClipboardWriteRequest& ClipboardWriteRequest::operator=(ClipboardWriteRequest&& o) noexcept {
  if (this != &o) {
    Deny();
    location_ = o.location_;
    contents_ = std::move(o.contents_);
    confirm_ = o.confirm_;
    answer_ = Take(o.answer_);
  }
  return *this;
}
ClipboardWriteRequest::~ClipboardWriteRequest() { Deny(); }

// Carries only the outcome. The application has taken the data from contents() itself, so it calls
// this after storing it.
void ClipboardWriteRequest::Complete() {
  if (Answer f = Take(answer_)) f(true);
}
void ClipboardWriteRequest::Deny() {
  if (Answer f = Take(answer_)) f(false);
}

}  // namespace corvane::vitrel
