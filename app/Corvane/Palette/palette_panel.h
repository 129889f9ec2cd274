// PalettePanel: the command palette as a frameless overlay over the top
// centre of the main window (a child widget, so it moves with the window; a
// separate transient window would not follow it on X11). A search field
// over a list of rows: typing rebuilds the rows through items, Up and Down
// move over enabled rows without wrapping, Return or a click runs a row,
// Escape hides it and hands back the focus it had; a click elsewhere or
// the focus leaving hides it quietly.
//
//   PalettePanel panel(&main_window);
//   panel.items = [&](Mode m, const QString& q) { return m == Mode::kCommands ? CommandItems(...) : ...; };
//   panel.run = [&](const Item& item) { ... };
//   panel.Show(Mode::kCommands);
//   connect(&state, &DaemonState::WorkspacesChanged, &panel, &PalettePanel::RefreshLater);
//
// It knows nothing of workspaces or commands: it shows rows, asks for them
// and hands the chosen one back. Created once, hidden between uses. Main
// thread.
#ifndef CORVANE_PALETTE_PALETTE_PANEL_H_
#define CORVANE_PALETTE_PALETTE_PANEL_H_

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/Corvane/Palette/palette_model.h"

class QLabel;
class QLineEdit;
class QListWidget;

namespace corvane::palette {

class PalettePanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 560;
  static constexpr int kHeight = 380;
  static constexpr int kTopOffset = 80;  // below the host's top edge

  // host: the main window; the panel is its child.
  explicit PalettePanel(QWidget* host);
  ~PalettePanel() override;

  // The rows for a mode and the query exactly as typed, ranked.
  std::function<std::vector<Item>(Mode, const QString&)> items = [](Mode, const QString&) {
    return std::vector<Item>();
  };
  // An enabled row was chosen; the panel is already hidden and the focus
  // back in the host.
  std::function<void(const Item&)> run = [](const Item&) {};
  // Escape, or Close without choice while open: the widget that had the
  // focus when the panel opened, null when it is gone.
  std::function<void(QWidget* previous)> cancelled = [](QWidget*) {};
  // The panel took or lost the keyboard focus.
  std::function<void()> key_changed = [] {};
  // A disabled row was clicked.
  std::function<void()> beep = [] {};

  // Opens in mode over the host, or switches the open panel to it (the
  // query cleared, position and remembered focus kept).
  void Show(Mode mode);
  // Hides; without choice, reports cancelled.
  void Close(bool choice);
  // Rebuilds the rows for the current mode and query.
  void Reload(bool keeping_selection);
  void RunRow(std::optional<size_t> index);
  void MoveSelection(int step);

  std::optional<Mode> mode() const { return mode_; }
  const std::vector<Item>& rows() const { return rows_; }
  std::optional<size_t> selection() const { return selection_; }
  QLineEdit* field() const { return field_; }
  // The widget that had the focus when the panel opened; null when gone.
  QWidget* previous() const { return previous_; }
  QListWidget* list() const { return list_; }
  bool NoMatchesShown() const;

 public Q_SLOTS:
  // The data behind the rows changed: reload once, later, keeping the
  // selected row, unless the panel was closed, its mode changed or the
  // query was edited in between.
  void RefreshLater();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void SetRows(std::vector<Item> rows);
  void Select(std::optional<size_t> index);
  void Hide();
  void OnFocusChanged(QWidget* old_focus, QWidget* now);

  QLineEdit* field_;
  QListWidget* list_;
  QLabel* no_matches_;
  QMetaObject::Connection focus_watch_;
  QPointer<QWidget> host_;
  QPointer<QWidget> previous_;
  bool closing_ = false;
  bool has_focus_ = false;
  std::optional<Mode> mode_;
  // The mode and query of the latest RefreshLater while its reload waits:
  // the changes of one turn reload once.
  std::optional<std::pair<Mode, QString>> refresh_;
  std::vector<Item> rows_;
  std::optional<size_t> selection_;
};

}  // namespace corvane::palette

#endif  // CORVANE_PALETTE_PALETTE_PANEL_H_
