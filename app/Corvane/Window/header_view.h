// HeaderView: the workspace header in the window toolbar: a folder glyph,
// the title in bold and, smaller and secondary, the project, then either
// the stack's breadcrumb (a button that toggles the inspector) or the
// branch. DiffView: the same workspace's git marks and changed lines.
//
//   auto* header = new HeaderView;
//   header->on_crumb = [&] { ToggleInspector(); };
//   header->SetTitle(state.header);                       // none shows nothing
//   diff->Set(state.diff, state.git, state.diff_tooltip);
//
// Every text shown is already escaped (HeaderTitle) and is shown as plain
// text, never as markup; the crumbs' styled line escapes its own markup.
// Both views keep nothing but what they were last given. Main thread.
#ifndef CORVANE_WINDOW_HEADER_VIEW_H_
#define CORVANE_WINDOW_HEADER_VIEW_H_

#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/Corvane/Sidebar/git_marks.h"
#include "app/Corvane/Window/diff_summary.h"
#include "app/Corvane/Window/elided_label.h"
#include "app/Corvane/Window/header_title.h"

namespace corvane::window {

// The crumbs as one line of rich text: " › " between them, the current one
// semibold, CI marks in orange, green or red, a restack glyph in orange.
QString CrumbMarkup(const std::vector<Crumb>& crumbs, const QPalette& palette);

// The crumbs as a flat button: a click, Return or Space runs on_click.
// Given less room than its line needs, it shows the line without colours,
// shortened in the middle.
class CrumbButton : public QLabel {
  Q_OBJECT

 public:
  explicit CrumbButton(QWidget* parent = nullptr);
  std::function<void()> on_click;

  void SetCrumbs(const std::vector<Crumb>& crumbs);
  // The line as plain text, whole.
  const QString& line() const { return line_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Kept here: the toolbar takes a double-click that reaches it for the
  // title bar's.
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Fit();

  std::vector<Crumb> crumbs_;
  QString line_;
};

class HeaderView : public QWidget {
  Q_OBJECT

 public:
  // The room the design's 360 points give a title and five crumbs, in the
  // pixels of this desktop's fonts (a point is 4/3 of a pixel at 96 dots
  // per inch, and DejaVu runs wide).
  static constexpr int kMaxWidth = 560;

  explicit HeaderView(QWidget* parent = nullptr);

  // Runs on a click of the breadcrumb; nothing until set.
  std::function<void()> on_crumb;

  void SetTitle(const std::optional<HeaderTitle>& title);
  const std::optional<HeaderTitle>& title() const { return title_; }

  // The parts, for tests and pictures.
  ElidedLabel* title_label() const { return title_label_; }
  QLabel* project_label() const { return project_label_; }
  CrumbButton* crumb_button() const { return crumb_; }
  ElidedLabel* branch_label() const { return branch_label_; }
  QLabel* branch_icon() const { return branch_icon_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void Apply();

  std::optional<HeaderTitle> title_;
  QLabel* folder_ = nullptr;
  ElidedLabel* title_label_ = nullptr;
  QLabel* project_label_ = nullptr;
  CrumbButton* crumb_ = nullptr;
  QLabel* branch_icon_ = nullptr;
  ElidedLabel* branch_label_ = nullptr;
};

class DiffView : public QWidget {
  Q_OBJECT

 public:
  explicit DiffView(QWidget* parent = nullptr);

  // tooltip: what the counts compare, shown on them.
  void Set(const std::optional<DiffSummary>& diff, const corvane::sidebar::GitMarks& git, const std::string& tooltip);

  QLabel* marks_label() const { return marks_; }
  QWidget* counts() const { return counts_; }
  QLabel* added_label() const { return added_; }
  QLabel* removed_label() const { return removed_; }
  QLabel* files_label() const { return files_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void Tint();

  QLabel* marks_ = nullptr;
  QWidget* counts_ = nullptr;
  QLabel* added_ = nullptr;
  QLabel* removed_ = nullptr;
  QLabel* files_ = nullptr;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_HEADER_VIEW_H_
