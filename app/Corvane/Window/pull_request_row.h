// PullRequestRow: one pull request of a project's list: the state dot,
// "#N title", the author, branch and age, a line of chips kept 22 high
// whether or not it holds any, and the workspace it is open in. While hovered
// or selected a platter of icon buttons shows at its bottom-trailing corner.
// Every action goes to perform, every selection to select; the actions and
// the menu come from PullRequestsModel.
//
//   PullRequestRow::Inputs in{pr, selected, name, menu, primary, url};
//   auto* row = new PullRequestRow(in, perform, select);
//
// Main thread only. Outside texts are escaped before they are shown.
#ifndef CORVANE_WINDOW_PULL_REQUEST_ROW_H_
#define CORVANE_WINDOW_PULL_REQUEST_ROW_H_

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QPixmap>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Window/pull_requests_model.h"
#include "corvane/v1/forge.pb.h"

class QHBoxLayout;
class QMenu;

namespace corvane::window {

class PullRequestRow : public QWidget {
  Q_OBJECT

 public:
  using Action = PullRequestsModel::Action;
  using MenuEntry = PullRequestsModel::MenuEntry;

  struct Inputs {
    corvane::v1::ProjectPullRequest pr;
    bool selected = false;
    std::optional<std::string> workspace_name;  // raw
    std::vector<MenuEntry> menu;
    std::optional<Action> primary;
    std::optional<QUrl> url;  // the forge's web page
  };

  static constexpr int kChipLineHeight = 22;

  PullRequestRow(Inputs inputs, std::function<void(const Action&)> perform, std::function<void()> select,
                 QDateTime now = QDateTime::currentDateTimeUtc(), QWidget* parent = nullptr);

  const Inputs& inputs() const { return in_; }
  bool hovering() const { return hovering_; }
  // Null until the row is first hovered or selected.
  QWidget* platter() const { return platter_; }
  QWidget* chip_line() const { return chips_; }

  // "Check Out Here", "Open on GitHub", …
  static std::string Title(const Action& action);
  // Whether the action's menu item can be chosen.
  static bool Enabled(const Action& action, bool has_url);
  // The row's menu as the context menu, the More Actions menu and the
  // accessible actions show it.
  void FillMenu(QMenu* menu) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* Chips();
  QWidget* Platter();
  void PlacePlatter();
  void SyncPlatter();

  Inputs in_;
  std::function<void(const Action&)> perform_;
  std::function<void()> select_;
  bool hovering_ = false;
  QWidget* chips_ = nullptr;
  QWidget* platter_ = nullptr;
  QPixmap dot_;
  // A "·" goes between before (the line's start when null) and after.
  struct Separator {
    QWidget* before;
    QWidget* after;
  };
  std::vector<Separator> separators_;
  QHBoxLayout* detail_ = nullptr;
  QFont detail_font_;
  QColor detail_tint_;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_PULL_REQUEST_ROW_H_
