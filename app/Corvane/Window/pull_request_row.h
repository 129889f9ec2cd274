// PullRequestRow: one pull request of a project's list: the state dot,
// "#N title", the author, branch and age, a line of chips kept 22 high
// whether or not it holds any, and the workspace it is open in. While hovered
// or selected a platter of icon buttons shows at its bottom-trailing corner.
// Every action goes to perform, every selection to select; the actions and
// the menu come from PullRequestsModel. The row paints its texts itself
// (shortened with "…" when short of room, their whole texts in tooltips and
// in its accessible name and description); the chips are widgets.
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
#include <QStaticText>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Window/pull_requests_model.h"
#include "corvane/v1/forge.pb.h"

class QLayoutItem;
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
  // The whole texts the row shows, lines in order: "#N", the title, then
  // author, branch, age and the workspace line as far as the row has them.
  QStringList texts() const;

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
  bool event(QEvent* event) override;

 private:
  // What a text is drawn in, taken from the palette at each paint.
  enum class Ink { kPrimary, kSecondary, kAccent };
  // A text painted in room the row's layout keeps for its line.
  struct Text {
    QString full;
    QFont font;
    Ink ink = Ink::kPrimary;
    Qt::TextElideMode mode = Qt::ElideNone;
    bool tip = false;
    bool repeats = false;  // met again down the list: an author, an age
    QRect room;          // set by Arrange
    QStaticText shown;   // full, or shortened to room
    int shown_for = -1;  // the room's width shown was made for
    int natural = -1;    // width of the whole text, once known
  };
  enum Part { kNumber, kTitle, kAuthor, kBranch, kAge, kWorkspace, kParts };

  void AddText(Part part, QString full, const QFont& font, Ink ink, Qt::TextElideMode mode, bool tip);
  QColor InkColor(Ink ink) const;
  // The state dot, in the present palette's tint.
  void DrawDot();
  static int Natural(Text& text);
  // Places the texts in the lines' room and shortens those that do not fit.
  void Arrange();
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
  std::optional<Text> texts_[kParts];
  // The layout's room for the title, detail and workspace lines.
  QLayoutItem* lines_[3] = {};
  // The room of each "·" between the detail line's parts.
  std::vector<QRect> separators_;
  QFont detail_font_;
  bool arranged_ = false;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_PULL_REQUEST_ROW_H_
