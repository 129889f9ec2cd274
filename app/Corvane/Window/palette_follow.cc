/*
 * Reruns a paint callback from an event filter that lives as a child of the widget it watches.
 * FollowPalette installs the filter, and KeepTinted builds on it with a callback that sets two
 * text colours. Setting a palette can itself send the widget a PaletteChange, so a callback that
 * does so must settle, as KeepTinted does by returning early.
 */
#include "app/Corvane/Window/palette_follow.h"

#include <QEvent>
#include <QWidget>

namespace corvane::window {

namespace {

class Follower : public QObject {
 public:
  Follower(QWidget* w, std::function<void(QWidget*, const QWidget*)> paint) : QObject(w), paint_(std::move(paint)) {
    w->installEventFilter(this);
    Apply(w);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
      Apply(static_cast<QWidget*>(watched));
    }
    // The base filter returns false, so the widget still receives the event and handles the change
    // itself.
    return QObject::eventFilter(watched, event);
  }

 private:
  void Apply(QWidget* w) const { paint_(w, w->parentWidget() != nullptr ? w->parentWidget() : w); }

  std::function<void(QWidget*, const QWidget*)> paint_;
};

}  // namespace

void FollowPalette(QWidget* widget, std::function<void(QWidget* widget, const QWidget* on)> paint) {
  new Follower(widget, std::move(paint));
}

void KeepTinted(QWidget* widget, std::function<QColor(const QWidget* on)> colour) {
  FollowPalette(widget, [colour = std::move(colour)](QWidget* w, const QWidget* on) {
    const QColor c = colour(on);
    QPalette p = w->palette();
    // Setting an equal palette would be told again as a change.
    if (p.color(QPalette::WindowText) == c && p.color(QPalette::ButtonText) == c) return;
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
  });
}

}  // namespace corvane::window
