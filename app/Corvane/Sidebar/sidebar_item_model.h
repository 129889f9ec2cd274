// SidebarItemModel: the sidebar's sections and rows as a Qt item model for
// the list. Top-level items are the section headers, their children the
// workspace rows and, under a workspace whose sessions are shown, one item
// per session row.
//
//   SidebarItemModel model(controller, state);
//   tree->setModel(&model);
//   const Row* row = model.RowAt(tree->currentIndex());
//
// It follows the mirror and the controller's view state by rebuilding the
// sections and reconciling them with what it shows: items keep their place
// and get dataChanged, new ones are inserted and gone ones removed, so a
// daemon event never resets the model. The mirror's changes are gathered
// until the event loop's next turn, so a burst of events costs one
// refresh; the controller's (the user's) show at once. Item data: DisplayRole the visible
// title, AccessibleTextRole the spoken label, kIdRole the row id or the
// section's key. Main thread only.
#ifndef CORVANE_SIDEBAR_SIDEBAR_ITEM_MODEL_H_
#define CORVANE_SIDEBAR_SIDEBAR_ITEM_MODEL_H_

#include <QAbstractItemModel>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Sidebar/sidebar_model.h"
#include "app/Corvane/Sidebar/sidebar_summary.h"

namespace corvane::state {
class DaemonState;
}

namespace corvane::sidebar {

class SidebarController;

class SidebarItemModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Role { kIdRole = Qt::UserRole + 1 };

  // Both must outlive the model. Shows the sections at once.
  SidebarItemModel(SidebarController& controller, const corvane::state::DaemonState& state, QObject* parent = nullptr);
  ~SidebarItemModel() override;

  // Rebuilds the sections and brings the items in line with them, now.
  void Refresh();
  // Refreshes on the event loop's next turn, once however often asked.
  void ScheduleRefresh();
  // Whether a change waits for its refresh.
  bool pending() const { return pending_; }

  // What a header shows beyond its section (whose rows are left out).
  struct Header {
    int rows = 0;                        // the section's rows, collapsed or not
    std::optional<Summary> summary;      // of those rows
    std::optional<std::string> reviews;  // "2 reviews" of a project
    bool first = false;                  // the list's first section
    bool known = false;                  // a project the mirror holds
  };

  // The section of a header item, without its rows; null for row items.
  const Section* SectionAt(const QModelIndex& index) const;
  const Header* HeaderAt(const QModelIndex& index) const;
  // The review text of a project's header ("1 review", "3 reviews"), none
  // while its pull requests are not loaded or none asks for a review.
  void SetReviews(std::function<std::optional<std::string>(const std::string& project)> reviews);
  // The row of a workspace or session item; null for headers.
  const Row* RowAt(const QModelIndex& index) const;
  // Whether the item is a session row.
  bool IsSession(const QModelIndex& index) const;
  // The item of a row id or section key; invalid when none shows it.
  QModelIndex IndexOf(const std::string& id) const;

  // The number slot of a workspace row, as the model last built them.
  std::optional<int> SlotOf(const std::string& id) const;
  bool connected() const;
  bool show_slots() const;

Q_SIGNALS:
  // Around each Refresh: the items change in between. Observers of
  // AboutToRefresh may still change the selection or the mirror; the
  // refresh then shows that.
  void AboutToRefresh();
  void Refreshed();

 public:
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Node;
  using Nodes = std::vector<std::unique_ptr<Node>>;
  // A section's header as a refresh wants it.
  struct Heading {
    std::string key;
    const Section* section = nullptr;
    std::string label;
    Header header;
  };
  // The items a node should have, in order: the headers under the root, a
  // section's rows, or the session rows of an open workspace row.
  struct Wanted {
    std::vector<Heading>* headings = nullptr;
    const std::vector<Row>* rows = nullptr;
    bool sessions = false;  // rows are session rows

    size_t size() const;
    const std::string& Key(size_t i) const;
  };

  Node* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOfNode(const Node* node) const;
  static Wanted ChildrenOf(const Node& node);
  std::unique_ptr<Node> MakeNode(const Wanted& want, size_t i, Node* parent, int row);
  // Gives the node the wanted item's values; whether it looks the same.
  bool SetNode(Node& node, const Wanted& want, size_t i);
  void Reconcile(const QModelIndex& parent, Node* owner, const Wanted& want);

  SidebarController& controller_;
  const corvane::state::DaemonState& state_;
  std::unique_ptr<Node> root_;
  std::shared_ptr<const std::vector<Section>> sections_;  // what the items point into
  std::map<std::string, int> slots_;
  bool connected_ = false;
  bool show_slots_ = false;
  bool repaint_all_ = false;
  std::function<std::optional<std::string>(const std::string&)> reviews_;
  bool pending_ = false;
  bool refreshing_ = false;
};

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_SIDEBAR_ITEM_MODEL_H_
