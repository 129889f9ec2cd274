// HistoryButton: an icon-only toolbar button for Back or Forward. With a
// history menu (Back has one, Forward never does) a press held for
// kHoldDelay, or a right click, opens the menu 4 pixels below the button
// instead of clicking; a shorter press clicks as usual, and a release
// outside the button does nothing. A drag does not cancel the wait.
//
//   auto* back = new HistoryButton(24);
//   back->SetHistoryMenu(back_menu);
//   QObject::connect(back, &QToolButton::clicked, toolbar, [=] { on_back(); });
//
// A disabled button neither clicks nor opens its menu. Main thread.
#ifndef CORVANE_WINDOW_HISTORY_BUTTON_H_
#define CORVANE_WINDOW_HISTORY_BUTTON_H_

#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <chrono>

#include <QMenu>

namespace corvane::window {

// An icon-only toolbar button width pixels wide and 28 high.
class GlyphButton : public QToolButton {
  Q_OBJECT

 public:
  explicit GlyphButton(int width, QWidget* parent = nullptr);
};

class HistoryButton : public GlyphButton {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kHoldDelay{400};

  explicit HistoryButton(int width, QWidget* parent = nullptr);

  // The menu a hold or a right click opens; none (the default) makes an
  // ordinary button. Not owned.
  void SetHistoryMenu(QMenu* menu);
  QMenu* history_menu() const { return menu_; }

  // How long a press must be held; tests lengthen it to click without a
  // race.
  void SetHoldDelay(std::chrono::milliseconds delay) { hold_.setInterval(delay); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool Tracks() const;
  void OpenMenu();

  QPointer<QMenu> menu_;
  QTimer hold_;
  bool pressed_ = false;  // a press is being timed
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_HISTORY_BUTTON_H_
