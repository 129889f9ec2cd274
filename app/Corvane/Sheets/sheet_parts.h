// The small widgets the creation sheets share, so that headers, field
// labels, problem lines and default buttons look the same in every sheet:
//
//   SheetHeader   a 15-point semibold title, an optional one-line subtitle
//                 (elided in the middle), and a trailing widget
//   FieldLabel    the label of a field, small and secondary
//   FieldProblem  a red problem line with selectable text and an optional
//                 fix button
//   PrimaryLabel  the content of a sheet's default button: a spinner while
//                 busy, the title, then the confirming chord dimmed
//   SecondShortcut  a second key for an action (the Confirm chord,
//                 Ctrl+Return), which never takes focus
//
//   auto* create = new QPushButton(sheet);
//   auto* label = new PrimaryLabel("Create", NativeChord(ShortcutId::kConfirm), create);
//   auto* confirm = new SecondShortcut(sheet, [=] { create->click(); });
//   confirm->SetDisabled(!model.CanSubmit());
//
// Main thread only, like every widget.
#ifndef CORVANE_SHEETS_SHEET_PARTS_H_
#define CORVANE_SHEETS_SHEET_PARTS_H_

#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QString>
#include <QWidget>
#include <functional>

class QVariantAnimation;

namespace corvane::sheets {

// A mini spinning arc, animated only while shown.
class MiniSpinner : public QWidget {
  Q_OBJECT

 public:
  explicit MiniSpinner(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QVariantAnimation* turn_;
};

// A one-line label that elides its text in the middle when narrow.
class MiddleElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit MiddleElidedLabel(QWidget* parent = nullptr);
  void SetFullText(const QString& text);
  const QString& full_text() const { return full_; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Elide();
  QString full_;
};

class SheetHeader : public QWidget {
  Q_OBJECT

 public:
  // trailing (may be null) is placed at the right and owned by the header.
  SheetHeader(const QString& title, const QString& subtitle, QWidget* trailing = nullptr, QWidget* parent = nullptr);
  void SetSubtitle(const QString& subtitle);
  QLabel* title() const { return title_; }
  // Hidden while the subtitle is empty.
  MiddleElidedLabel* subtitle() const { return subtitle_; }

 private:
  QLabel* title_;
  MiddleElidedLabel* subtitle_;
};

class FieldLabel : public QLabel {
  Q_OBJECT

 public:
  explicit FieldLabel(const QString& text, QWidget* parent = nullptr);
};

class FieldProblem : public QWidget {
  Q_OBJECT

 public:
  // action_title empty: no button.
  FieldProblem(const QString& message, const QString& action_title = {}, std::function<void()> action = {},
               QWidget* parent = nullptr);
  QLabel* message() const { return message_; }
  // Null without an action title.
  QPushButton* button() const { return button_; }

 private:
  QLabel* message_;
  QPushButton* button_ = nullptr;
};

class PrimaryLabel : public QWidget {
  Q_OBJECT

 public:
  // In a button, the label fills it, lets clicks through and sets the
  // button's minimum size.
  PrimaryLabel(const QString& title, const QString& chord, QWidget* parent = nullptr);
  void SetTitle(const QString& title);
  void SetBusy(bool busy);
  bool busy() const { return busy_; }
  QWidget* spinner() const { return spinner_; }
  QLabel* title() const { return title_; }
  QLabel* chord() const { return chord_; }

 private:
  QWidget* spinner_;
  QLabel* title_;
  QLabel* chord_;
  bool busy_ = false;
};

class SecondShortcut : public QObject {
  Q_OBJECT

 public:
  // Answers the Confirm chord anywhere in view's window.
  SecondShortcut(QWidget* view, std::function<void()> action);
  void SetDisabled(bool disabled);
  QShortcut* shortcut() const { return shortcut_; }

 private:
  QShortcut* shortcut_;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_SHEET_PARTS_H_
