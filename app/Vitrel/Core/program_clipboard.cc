/*
 * Decides whether a pane's program may use the clipboard and which contents pass in either
 * direction. In the gate, Begin refuses a request or marks a prompt as pending, and Finish takes
 * the answer and runs allow or deny; Run does both around a blocking question. The
 * ProgramClipboard functions work from their arguments alone: RouteFor classes a read, and
 * NextPasteRecord and Serve act on that route.
 */
#include "app/Vitrel/Core/program_clipboard.h"

#include <algorithm>

#include "app/Vitrel/Core/terminal_log.h"
#include "core/internal/strfmt/utf8.h"

namespace corvane::vitrel {
namespace {

constexpr std::string_view kTextTypes[] = {"text/plain", "text/plain;charset=utf-8", "UTF8_STRING", "TEXT", "STRING"};
constexpr std::chrono::milliseconds kAfterPasteWindow{10'000};

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

ProgramClipboardGate::Outcome ProgramClipboardGate::Run(const std::function<bool()>& open,
                                                        const std::function<bool()>& frontmost,
                                                        const std::function<bool()>& ask,
                                                        const std::function<void()>& allow,
                                                        const std::function<void()>& deny) {
  if (std::optional<Outcome> refused = Begin(open, frontmost, deny)) return *refused;
  bool consent = ask();
  // open is asked again because the pane may have closed while the question was up.
  return Finish(open(), consent, allow, deny);
}

std::optional<ProgramClipboardGate::Outcome> ProgramClipboardGate::Begin(const std::function<bool()>& open,
                                                                         const std::function<bool()>& frontmost,
                                                                         const std::function<void()>& deny) {
  // For a closed pane neither allow nor deny is called, here or in Finish.
  if (!open()) return Outcome::kClosed;
  const char* refusal = nullptr;
  // The first reason that holds is the one logged, and frontmost is asked only when the two flags
  // are clear.
  if (pending_) {
    refusal = "program clipboard request denied: a prompt is already open for this pane";
  } else if (awaiting_input_) {
    refusal = "program clipboard request denied: no user input in the pane since the last prompt";
  } else if (!frontmost()) {
    refusal = "program clipboard request denied: the pane is not the focused, visible pane";
  }
  if (refusal != nullptr) {
    CoreLog().Info(refusal);
    deny();
    return Outcome::kDenied;
  }
  // From here on the caller owes a call to Finish; without it every later request is refused as
  // already prompting.
  pending_ = true;
  return std::nullopt;
}

ProgramClipboardGate::Outcome ProgramClipboardGate::Finish(bool open, bool consent, const std::function<void()>& allow,
                                                           const std::function<void()>& deny) {
  pending_ = false;
  if (!open) return Outcome::kClosed;
  // Set whatever the answer was, and before the callbacks run, so a refused program cannot prompt
  // again at once.
  awaiting_input_ = true;
  if (consent) {
    allow();
    return Outcome::kAllowed;
  }
  deny();
  return Outcome::kDenied;
}

bool ProgramClipboard::IsTextType(std::string_view mime) {
  // An exact comparison: "text/plain; charset=utf-8", with a space, does not match.
  return std::find(std::begin(kTextTypes), std::end(kTextTypes), mime) != std::end(kTextTypes);
}

ProgramClipboard::Route ProgramClipboard::RouteFor(bool user_action, const std::optional<UserPaste>& last,
                                                   int64_t change_count, Clock::time_point now) {
  if (user_action) return Route::kUser;
  // After a user paste at change count 7, a read 10 seconds later with the count still 7 is
  // kAfterPaste. One at count 8, or any later than that, is kProgram.
  if (last && last->change_count == change_count) {
    auto age = now - last->at;
    // A record from after now gives a negative age and does not count.
    if (age >= Clock::duration::zero() && age <= kAfterPasteWindow) return Route::kAfterPaste;
  }
  return Route::kProgram;
}

std::optional<ProgramClipboard::UserPaste> ProgramClipboard::NextPasteRecord(Route route, bool dropped_text,
                                                                             const std::optional<UserPaste>& last,
                                                                             int64_t change_count,
                                                                             Clock::time_point now) {
  // Tested first, so dropped text clears the record even on the user's own route.
  if (dropped_text) return std::nullopt;
  if (route == Route::kUser) return UserPaste{change_count, now};
  // A program's read keeps the old time, so repeated reads cannot stretch the window.
  return last;
}

std::vector<std::string> ProgramClipboard::Listing(const std::vector<std::string>& mimes) {
  for (const std::string& m : mimes) {
    if (IsTextType(m)) return {"text/plain"};
  }
  return {};
}

std::pair<std::vector<ClipboardContent>, std::vector<std::string>> ProgramClipboard::Serve(
    const std::vector<std::string>& requested, Route route, bool list, const std::vector<std::string>& available,
    const Data& data) {
  std::vector<std::string> offered;
  for (const std::string& m : available) {
    // On the program route only the literal name text/plain is offered, not the other text types.
    if (route != Route::kProgram || m == "text/plain") offered.push_back(m);
  }
  std::vector<ClipboardContent> contents;
  std::vector<std::string> seen;
  for (const std::string& m : requested) {
    // A type asked for twice is fetched and answered once.
    if (Contains(seen, m)) continue;
    seen.push_back(m);
    if (!Contains(offered, m)) continue;
    // A type for which data returns nothing is left out of the answer, with no error.
    if (std::optional<std::string> bytes = data(m)) contents.push_back({m, std::move(*bytes)});
  }
  std::vector<std::string> listed;
  // After a paste, each available type can be fetched by name, but the listing still shows
  // text/plain at most.
  if (list) listed = route == Route::kUser ? offered : Listing(offered);
  return {std::move(contents), std::move(listed)};
}

std::vector<ClipboardContent> ProgramClipboard::Shared(const std::vector<ClipboardContent>& contents) {
  for (const ClipboardContent& c : contents) {
    // The first text type in the list wins and is renamed; all other contents are dropped.
    if (IsTextType(c.mime)) return {{"text/plain", c.data}};
  }
  return {};
}

std::optional<std::string> ProgramClipboard::Text(const std::vector<ClipboardContent>& contents) {
  for (const ClipboardContent& c : contents) {
    if (!IsTextType(c.mime)) continue;
    // Invalid UTF-8 in the first text entry ends the search, even if a later entry is valid.
    if (!strfmt::ValidUTF8(c.data)) return std::nullopt;
    return c.data;
  }
  return std::nullopt;
}

std::vector<ClipboardContent> ProgramClipboard::ItemsToStore(const std::vector<ClipboardContent>& contents,
                                                             const std::optional<std::string>& allowed_program_text,
                                                             bool user_action) {
  // Tests that a text is present, not that it has content: an allowed empty text is stored, and it
  // goes ahead of user_action.
  if (allowed_program_text) return {{"text/plain", *allowed_program_text}};
  if (user_action) return contents;
  return Shared(contents);
}

}  // namespace corvane::vitrel
