// PaneDrop: what was dropped on a session's terminal, delivered to the
// session item by item, in order, each finished before the next begins:
//
//   path      typed into the session as its shell-escaped path and a space
//             (the daemon's Paste), for a file that stays where it is
//   store     stored by the daemon as an attachment of the session, which
//             then types the stored file's path (PutAttachment, paste set)
//   text      pasted through the terminal itself, as the user's own paste
//   tooLarge  not sent; its name comes back for the user's message
//
//   PaneDrop::Perform(items, session, commands, [view](const std::string& t) { view->PasteDropped(t); })
//       .then([](errs::Result<std::vector<std::string>> too_large) { ... });
//
// The first failing request ends the drop: what came before it has reached
// the session, nothing after it is sent, and the too-large names are not
// reported. Every path and store item is its own request (asking for the
// connection anew); no batching, no retry.
//
// DeliverDrop and AttachImage are the page's handlers around it for one
// surface: the surface's attaching count is up while they run, and what
// the user is to be told comes back as alerts, in order.
//
// Main thread only; commands must outlive the futures.
#ifndef CORVANE_PANES_PANE_DROP_H_
#define CORVANE_PANES_PANE_DROP_H_

#include <QByteArray>
#include <QFuture>
#include <functional>
#include <string>
#include <vector>

#include "app/Corvane/State/pane_drop_commands.h"
#include "app/Vitrel/Sources/drop_content.h"
#include "core/internal/errs/result.h"

namespace corvane::panes {

class SessionSurface;

class PaneDrop {
 public:
  PaneDrop() = delete;

  using PasteText = std::function<void(const std::string& text)>;

  // The names of the too-large items in item order, or the first failure.
  static QFuture<errs::Result<std::vector<std::string>>> Perform(std::vector<corvane::vitrel::DropItem> items,
                                                                 std::string session,
                                                                 corvane::state::PaneDropCommands& commands,
                                                                 PasteText paste_text);
};

// An error alert for the page to show: its message and its informative
// text, the error's description as it came (escaping is the alert's).
struct PaneAlert {
  std::string message;
  std::string text;
  bool operator==(const PaneAlert&) const = default;
};

// A drop on surface: its items go to the surface's session, text through
// the surface's terminal (dropped without one). done gets one "Could not
// attach the file" alert per too-large name ("<name> is larger than
// 16 MiB"), or, on a failure, only "Could not attach the files" with it
// (logged "drop on <session>: <error>"). done is not called once the
// surface is gone.
void DeliverDrop(SessionSurface* surface, std::vector<corvane::vitrel::DropItem> items,
                 corvane::state::PaneDropCommands& commands, std::function<void(std::vector<PaneAlert>)> done);

// A pasted image (PNG bytes) stored for surface's session as
// "clipboard.png" and its path typed. A failure is logged ("attach image
// to <session>: <error>") and comes to done as "Could not attach the
// image"; done gets no alert on success and is not called once the
// surface is gone.
void AttachImage(SessionSurface* surface, const QByteArray& png, corvane::state::PaneDropCommands& commands,
                 std::function<void(std::vector<PaneAlert>)> done);

}  // namespace corvane::panes

#endif  // CORVANE_PANES_PANE_DROP_H_
