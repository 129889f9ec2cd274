/*
 * Feeds dropped items to a session as a chain of futures, without blocking the main thread.
 * Perform puts the whole drop in one shared Delivery and calls Continue, which works through the
 * items until one needs a daemon request; the reply calls Continue again for the rest. Finish
 * settles the promise with the too-large names or the first error. DeliverDrop wraps Perform, and
 * AttachImage a single request, for one surface: each raises its attaching count first and lowers
 * it when the result comes.
 */
#include "app/Corvane/Panes/pane_drop.h"

#include <QPointer>
#include <QPromise>
#include <memory>
#include <utility>

#include "app/Corvane/Panes/session_surface.h"
#include "app/Corvane/State/app_log.h"

namespace corvane::panes {

namespace {

using corvane::vitrel::DropItem;

using Outcome = errs::Result<std::vector<std::string>>;

// One drop in flight: the items left and what they gave so far.
struct Delivery {
  std::vector<DropItem> items;
  size_t next = 0;
  std::string session;
  // Borrowed from the caller of Perform and used again after each reply.
  corvane::state::PaneDropCommands* commands;
  PaneDrop::PasteText paste_text;
  std::vector<std::string> too_large;
  QPromise<Outcome> promise;
};

void Finish(const std::shared_ptr<Delivery>& d, Outcome outcome) {
  d->promise.addResult(std::move(outcome));
  d->promise.finish();
}

// Handles items until one needs the daemon, whose reply continues here.
void Continue(const std::shared_ptr<Delivery>& d) {
  // Holds the Delivery by value: while a request is pending, this copy keeps it alive after
  // Perform has returned.
  auto resume = [d](errs::Error err) {
    if (!err.ok()) return Finish(d, std::move(err));
    Continue(d);
  };
  while (d->next < d->items.size()) {
    // The index moves on before the item is handled, so a reply resumes at the following one:
    // while item 1 waits for its answer, next is already 2.
    const DropItem& item = d->items[d->next++];
    switch (item.kind) {
      case DropItem::Kind::kTooLarge:
        d->too_large.push_back(item.value.toStdString());
        break;
      case DropItem::Kind::kText:
        if (d->paste_text) d->paste_text(item.value.toStdString());
        break;
      case DropItem::Kind::kPath: {
        std::string text = corvane::vitrel::DropContent::PasteText(item.value).toStdString();
        d->commands->Paste(d->session, text).then(resume);
        return;
      }
      case DropItem::Kind::kStore:
        d->commands->PutAttachment(d->session, item.value.toStdString(), item.data.toStdString(), true)
            .then([resume](errs::Result<std::string> stored) { resume(stored.ok() ? errs::Error() : stored.error()); });
        return;
    }
  }
  Finish(d, std::move(d->too_large));
}

}  // namespace

QFuture<Outcome> PaneDrop::Perform(std::vector<DropItem> items, std::string session,
                                   corvane::state::PaneDropCommands& commands, PasteText paste_text) {
  auto d = std::make_shared<Delivery>();
  d->items = std::move(items);
  d->session = std::move(session);
  d->commands = &commands;
  d->paste_text = std::move(paste_text);
  d->promise.start();
  QFuture<Outcome> future = d->promise.future();
  // With no path or store item this finishes the promise before it returns, and the caller gets a
  // future that is already finished.
  Continue(d);
  return future;
}

void DeliverDrop(SessionSurface* surface, std::vector<DropItem> items, corvane::state::PaneDropCommands& commands,
                 std::function<void(std::vector<PaneAlert>)> done) {
  // The drop can outlive the surface. Remaining requests still go out under the copied session id,
  // while text items and the alerts are skipped once the guard is null.
  QPointer<SessionSurface> guard(surface);
  std::string session = surface->session_id();
  surface->BeginAttach();
  auto paste = [guard](const std::string& text) {
    if (guard && guard->terminal()) guard->terminal()->PasteDropped(text);
  };
  PaneDrop::Perform(std::move(items), session, commands, paste)
      .then([guard, session, done = std::move(done)](Outcome outcome) {
        if (!guard) return;
        guard->EndAttach();
        std::vector<PaneAlert> alerts;
        if (!outcome.ok()) {
          qCCritical(corvane::state::AppLog, "drop on %s: %s", session.c_str(), outcome.error().message().c_str());
          alerts.push_back({"Could not attach the files", outcome.error().message()});
        } else {
          for (const std::string& name : *outcome) {
            alerts.push_back({"Could not attach the file", name + " is larger than 16 MiB"});
          }
        }
        // Also called on full success, with an empty list, so the caller learns that the drop has
        // ended.
        if (done) done(std::move(alerts));
      });
}

void AttachImage(SessionSurface* surface, const QByteArray& png, corvane::state::PaneDropCommands& commands,
                 std::function<void(std::vector<PaneAlert>)> done) {
  QPointer<SessionSurface> guard(surface);
  std::string session = surface->session_id();
  surface->BeginAttach();
  commands.PutAttachment(session, "clipboard.png", png.toStdString(), true)
      .then([guard, session, done = std::move(done)](errs::Result<std::string> stored) {
        // The count went with the surface, so there is nothing left to lower.
        if (!guard) return;
        guard->EndAttach();
        std::vector<PaneAlert> alerts;
        if (!stored.ok()) {
          qCCritical(corvane::state::AppLog, "attach image to %s: %s", session.c_str(),
                     stored.error().message().c_str());
          alerts.push_back({"Could not attach the image", stored.error().message()});
        }
        if (done) done(std::move(alerts));
      });
}

}  // namespace corvane::panes
