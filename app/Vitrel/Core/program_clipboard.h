// The policy for programs that use the clipboard, apart from the clipboard
// and the terminal so that it depends on neither:
//
//   ProgramClipboardGate  whether the user may be asked at all, and at most
//                         once at a time: one per terminal pane;
//   ProgramClipboard      what a request may see and what a write may store.
//
// Programs see and store text only, as "text/plain", unless the user's own
// action is behind the request. The text types, in order: "text/plain",
// "text/plain;charset=utf-8", "UTF8_STRING", "TEXT", "STRING".
//
//   auto outcome = pane.gate.Run(open, frontmost, ask, allow, deny);
//
// Everything runs on the application's main thread. The gate's refusals are
// logged (category "terminal") as fixed texts without arguments.
#ifndef CORVANE_VITREL_CORE_PROGRAM_CLIPBOARD_H_
#define CORVANE_VITREL_CORE_PROGRAM_CLIPBOARD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Vitrel/Core/clipboard.h"

namespace corvane::vitrel {

class ProgramClipboardGate {
 public:
  enum class Outcome : uint8_t {
    kAllowed,
    kDenied,
    kClosed,  // the pane was gone, before the checks or after the prompt
  };

  // open: the pane still has its terminal; frontmost: it is the focused,
  // visible pane; ask: shows the prompt and returns the user's consent;
  // allow and deny carry the request out or refuse it. The checks, in
  // order, each refusing with deny and a log line without a prompt: a
  // prompt of this pane is open; a prompt has ended and the user has not
  // pressed a key or a mouse button in the pane since; the pane is not
  // frontmost. After each prompt of a pane still open the next request is
  // refused until UserInput. A closed pane answers nothing.
  Outcome Run(const std::function<bool()>& open, const std::function<bool()>& frontmost,
              const std::function<bool()>& ask, const std::function<void()>& allow,
              const std::function<void()>& deny);

  // Run in two halves, for a prompt that answers on a later turn of the
  // loop: Begin makes Run's checks and returns the outcome of a refusal
  // or a closed pane, or none when the prompt may be shown; the gate is
  // then pending until Finish takes the answer (open: the pane is still
  // open now). Finish must follow every Begin that returned none.
  std::optional<Outcome> Begin(const std::function<bool()>& open, const std::function<bool()>& frontmost,
                               const std::function<void()>& deny);
  Outcome Finish(bool open, bool consent, const std::function<void()>& allow, const std::function<void()>& deny);

  // A key-down or a mouse-button press in the pane, before anything else.
  void UserInput() { awaiting_input_ = false; }

  bool pending() const { return pending_; }
  bool awaiting_input() const { return awaiting_input_; }

 private:
  bool pending_ = false;
  bool awaiting_input_ = false;
};

struct ProgramClipboard {
  using Clock = std::chrono::steady_clock;

  // The user's last paste: the clipboard's change count then, and when.
  struct UserPaste {
    int64_t change_count = 0;
    Clock::time_point at;
    bool operator==(const UserPaste&) const = default;
  };

  // Who is behind a read request.
  enum class Route : uint8_t {
    kUser,        // the user's own action is running (a paste, a drop)
    kAfterPaste,  // the user pasted this very clipboard at most 10 s ago
    kProgram,     // a program on its own
  };

  // A data source: the bytes for a MIME type, if any.
  using Data = std::function<std::optional<std::string>(const std::string& mime)>;

  static bool IsTextType(std::string_view mime);

  // The route of a read, and the paste record after it: cleared for a
  // dropped text, set to now on the user route, else as it was.
  static Route RouteFor(bool user_action, const std::optional<UserPaste>& last, int64_t change_count,
                        Clock::time_point now);
  static std::optional<UserPaste> NextPasteRecord(Route route, bool dropped_text,
                                                  const std::optional<UserPaste>& last, int64_t change_count,
                                                  Clock::time_point now);

  // ["text/plain"] when any of mimes is a text type, else nothing.
  static std::vector<std::string> Listing(const std::vector<std::string>& mimes);

  // The contents to hand over and the types to list for a read: on the
  // program route only "text/plain" is available; each requested type once,
  // in order, asked of data only when available; the listing (when list)
  // is every available type on the user route, else Listing of them.
  static std::pair<std::vector<ClipboardContent>, std::vector<std::string>> Serve(
      const std::vector<std::string>& requested, Route route, bool list, const std::vector<std::string>& available,
      const Data& data);

  // The first text content, as "text/plain"; at most one content.
  static std::vector<ClipboardContent> Shared(const std::vector<ClipboardContent>& contents);
  // The bytes of the first text content when they are UTF-8; a later text
  // content is not tried.
  static std::optional<std::string> Text(const std::vector<ClipboardContent>& contents);
  // What a write stores: the allowed text alone; else, for the user's
  // action, the contents unchanged; else Shared of them.
  static std::vector<ClipboardContent> ItemsToStore(const std::vector<ClipboardContent>& contents,
                                                    const std::optional<std::string>& allowed_program_text,
                                                    bool user_action);
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_PROGRAM_CLIPBOARD_H_
