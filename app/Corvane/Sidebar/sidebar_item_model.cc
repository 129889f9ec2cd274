#include "app/Corvane/Sidebar/sidebar_item_model.h"

#include <QStringList>

#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_navigation.h"
#include "app/Corvane/Sidebar/sidebar_row.h"
#include "app/Corvane/Sidebar/sidebar_summary.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/plain_tip.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sidebar {

using corvane::vitrel::VisibleText;

// What a refresh reads of every node comes first, so that a row's node
// spans as few cache lines as it can: the header fields, read for the
// twenty or so headers alone, come last.
struct SidebarItemModel::Node {
  std::string key;
  Node* parent = nullptr;
  int row = 0;  // the place among the parent's children
  bool is_session = false;
  // Into the sections the model shows; exactly one is set below the root.
  const Section* section = nullptr;
  const Row* item = nullptr;
  std::optional<int> slot;  // workspace rows
  Nodes children;
  std::string label;  // headers: the spoken label
  Header header;
};

namespace {

// A project header counts the workspaces it lends to the groups above and
// tells what they are; the built-in groups say their title and row count.
std::string HeaderLabel(const Section& s, const std::optional<std::string>& reviews) {
  if (s.kind.kind != Kind::Case::kProject) return s.title + ", " + std::to_string(s.rows.size());
  const size_t n = s.rows.size() + s.hoisted.waiting + s.hoisted.attention + s.hoisted.pinned;
  std::string label = VisibleText::Escape(s.title) + ", " + std::to_string(n) + (n == 1 ? " workspace" : " workspaces");
  if (std::optional<std::string> hoisted = s.hoisted.Text()) {
    std::string above = *hoisted;
    for (size_t at = above.find(" \u00b7 "); at != std::string::npos; at = above.find(" \u00b7 ", at)) {
      above.replace(at, std::string(" \u00b7 ").size(), ", ");
    }
    label += ", above: " + above;
  }
  if (s.collapsed) {
    if (std::optional<Summary> summary = GroupSummary(s); summary && summary->active >= 1) {
      label += ", " + std::to_string(summary->active) + " active";
    }
  }
  if (reviews) label += ", " + *reviews;
  return label;
}

// Whether a row draws and speaks the same: the fields the delegate and the
// labels read.
bool SameLook(const Row& a, const Row& b) {
  return a.title == b.title && a.project == b.project && a.detail_lead == b.detail_lead &&
         a.detail_branch == b.detail_branch && a.detail_status == b.detail_status && a.added == b.added &&
         a.removed == b.removed && a.pr == b.pr && a.git == b.git && a.needs_restack == b.needs_restack &&
         a.badge == b.badge && a.severity == b.severity && a.status == b.status && a.unread == b.unread &&
         a.attention == b.attention && a.folded_sessions == b.folded_sessions &&
         a.children.size() == b.children.size() && a.workspace->diff().base() == b.workspace->diff().base() &&
         a.session == b.session;
}

bool SameHeader(const Section& a, const Section& b) {
  return a.title == b.title && a.hoisted == b.hoisted && a.collapsed == b.collapsed;
}

bool SameHeaderInfo(const SidebarItemModel::Header& a, const SidebarItemModel::Header& b) {
  return a.rows == b.rows && a.summary == b.summary && a.reviews == b.reviews && a.first == b.first &&
         a.known == b.known;
}

}  // namespace

SidebarItemModel::SidebarItemModel(SidebarController& controller, const corvane::state::DaemonState& state,
                                   QObject* parent)
    : QAbstractItemModel(parent), controller_(controller), state_(state), root_(std::make_unique<Node>()) {
  // The mirror's changes reach the model through the controller, which
  // tells once per burst; the connection changes every dot.
  connect(&controller, &SidebarController::SectionsInvalidated, this, &SidebarItemModel::ScheduleRefresh);
  connect(&state, &corvane::state::DaemonState::ConnectedChanged, this, &SidebarItemModel::ScheduleRefresh);
  for (auto signal : {&SidebarController::CollapsedChanged, &SidebarController::ShowArchivedChanged,
                      &SidebarController::ControlHeldChanged, &SidebarController::SelectionChanged}) {
    // The user's own changes show at once; a refresh under way takes them.
    connect(&controller, signal, this, [this] {
      if (!refreshing_) Refresh();
    });
  }
  Refresh();
}

void SidebarItemModel::ScheduleRefresh() {
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(this, [this] {
    if (pending_) Refresh();
  }, Qt::QueuedConnection);
}

SidebarItemModel::~SidebarItemModel() = default;

void SidebarItemModel::Refresh() {
  refreshing_ = true;
  Q_EMIT AboutToRefresh();
  // Changes made by observers of AboutToRefresh are part of this refresh.
  pending_ = false;
  // The items point into the sections; the ones shown so far stay alive
  // until every item has left them.
  std::shared_ptr<const std::vector<Section>> previous = std::move(sections_);
  sections_ = controller_.SharedSections();
  const bool connected = state_.connected();
  const bool show_slots = controller_.control_held();
  // Every dot and slot changes with these.
  repaint_all_ = connected != connected_ || show_slots != show_slots_;
  connected_ = connected;
  show_slots_ = show_slots;
  slots_ = Slots(*sections_);

  std::vector<Heading> headings;
  headings.reserve(sections_->size());
  for (const Section& s : *sections_) {
    Heading& h = headings.emplace_back();
    h.key = s.Id();
    h.section = &s;
    if (s.kind.kind == Kind::Case::kProject && reviews_) h.header.reviews = reviews_(s.kind.project_id);
    h.label = HeaderLabel(s, h.header.reviews);
    h.header.rows = static_cast<int>(s.rows.size());
    h.header.summary = GroupSummary(s);
    h.header.first = headings.size() == 1;
    h.header.known = s.kind.kind == Kind::Case::kProject && state_.projects().contains(s.kind.project_id);
  }
  Reconcile(QModelIndex(), root_.get(), Wanted{&headings, nullptr, false});
  refreshing_ = false;
  Q_EMIT Refreshed();
}

size_t SidebarItemModel::Wanted::size() const {
  if (headings != nullptr) return headings->size();
  return rows != nullptr ? rows->size() : 0;
}

const std::string& SidebarItemModel::Wanted::Key(size_t i) const {
  return headings != nullptr ? (*headings)[i].key : (*rows)[i].id;
}

SidebarItemModel::Wanted SidebarItemModel::ChildrenOf(const Node& node) {
  if (node.section != nullptr) return Wanted{nullptr, &node.section->rows, false};
  // Session rows show while their workspace row is open.
  if (node.item != nullptr && !node.is_session && node.item->folded_sessions == 0) {
    return Wanted{nullptr, &node.item->children, true};
  }
  return Wanted{};
}

std::unique_ptr<SidebarItemModel::Node> SidebarItemModel::MakeNode(const Wanted& want, size_t i, Node* parent,
                                                                   int row) {
  auto node = std::make_unique<Node>();
  node->parent = parent;
  node->row = row;
  SetNode(*node, want, i);
  const Wanted children = ChildrenOf(*node);
  node->children.reserve(children.size());
  for (size_t j = 0; j < children.size(); ++j) {
    node->children.push_back(MakeNode(children, j, node.get(), static_cast<int>(j)));
  }
  return node;
}

bool SidebarItemModel::SetNode(Node& node, const Wanted& want, size_t i) {
  if (want.headings != nullptr) {
    Heading& h = (*want.headings)[i];
    const bool same = node.section != nullptr && SameHeader(*node.section, *h.section) &&
                      SameHeaderInfo(node.header, h.header) && node.label == h.label;
    if (node.key.empty()) node.key = std::move(h.key);
    node.section = h.section;
    node.label = std::move(h.label);
    node.header = std::move(h.header);
    return same;
  }
  const Row& r = (*want.rows)[i];
  std::optional<int> slot;
  if (!want.sessions) {
    if (auto it = slots_.find(r.id); it != slots_.end()) slot = it->second;
  }
  const bool same = node.item != nullptr && node.slot == slot && SameLook(*node.item, r);
  if (node.key.empty()) node.key = r.id;
  node.item = &r;
  node.is_session = want.sessions;
  node.slot = slot;
  return same;
}

// Keeps the common head and tail in place (updated), and replaces what
// lies between; a reorder therefore becomes one removal and one insertion.
// Only the items that come are built; the kept ones take their new values.
void SidebarItemModel::Reconcile(const QModelIndex& parent, Node* owner, const Wanted& want) {
  Nodes& old = owner->children;
  const size_t size = want.size();
  size_t head = 0;
  while (head < old.size() && head < size && old[head]->key == want.Key(head)) ++head;
  size_t tail = 0;
  while (tail < old.size() - head && tail < size - head &&
         old[old.size() - 1 - tail]->key == want.Key(size - 1 - tail)) {
    ++tail;
  }
  // The kept nodes in [from, to) take their new values, wanted at the same
  // places; one dataChanged per run of neighbours that look different.
  auto update = [&](size_t from, size_t to) {
    size_t run = to;  // the start of the current run of changed ones
    for (size_t i = from; i <= to; ++i) {
      const bool changed = i < to && (!SetNode(*old[i], want, i) || repaint_all_);
      if (changed && run == to) run = i;
      if (!changed && run != to) {
        Q_EMIT dataChanged(index(static_cast<int>(run), 0, parent), index(static_cast<int>(i) - 1, 0, parent));
        run = to;
      }
    }
  };
  update(0, head);

  const int first = static_cast<int>(head);
  const int removed = static_cast<int>(old.size() - head - tail);
  const int inserted = static_cast<int>(size - head - tail);
  if (removed > 0) {
    beginRemoveRows(parent, first, first + removed - 1);
    old.erase(old.begin() + first, old.begin() + first + removed);
    for (size_t i = head; i < old.size(); ++i) old[i]->row = static_cast<int>(i);
    endRemoveRows();
  }
  if (inserted > 0) {
    beginInsertRows(parent, first, first + inserted - 1);
    Nodes fresh;
    fresh.reserve(static_cast<size_t>(inserted));
    for (int i = 0; i < inserted; ++i) {
      fresh.push_back(MakeNode(want, head + static_cast<size_t>(i), owner, first + i));
    }
    old.insert(old.begin() + first, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    for (size_t i = head + static_cast<size_t>(inserted); i < old.size(); ++i) old[i]->row = static_cast<int>(i);
    endInsertRows();
  }
  // The tail now sits where the wanted items do.
  update(head + static_cast<size_t>(inserted), old.size());

  for (size_t i = 0; i < old.size(); ++i) {
    if (i == head) i += static_cast<size_t>(inserted);  // new ones are built whole
    if (i >= old.size()) break;
    Node* node = old[i].get();
    const Wanted children = ChildrenOf(*node);
    if (children.size() > 0 || !node->children.empty()) Reconcile(IndexOfNode(node), node, children);
  }
}

SidebarItemModel::Node* SidebarItemModel::NodeOf(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return root_.get();
  return static_cast<Node*>(index.internalPointer());
}

QModelIndex SidebarItemModel::IndexOfNode(const Node* node) const {
  if (node == nullptr || node == root_.get()) return QModelIndex();
  return createIndex(node->row, 0, const_cast<Node*>(node));
}

const Section* SidebarItemModel::SectionAt(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  const Node* n = NodeOf(index);
  return n->section;
}

const SidebarItemModel::Header* SidebarItemModel::HeaderAt(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  const Node* n = NodeOf(index);
  return n->section != nullptr ? &n->header : nullptr;
}

void SidebarItemModel::SetReviews(std::function<std::optional<std::string>(const std::string& project)> reviews) {
  reviews_ = std::move(reviews);
  ScheduleRefresh();
}

const Row* SidebarItemModel::RowAt(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  const Node* n = NodeOf(index);
  return n->item;
}

bool SidebarItemModel::IsSession(const QModelIndex& index) const {
  return index.isValid() && NodeOf(index)->is_session;
}

QModelIndex SidebarItemModel::IndexOf(const std::string& id) const {
  for (const auto& s : root_->children) {
    if (s->key == id) return IndexOfNode(s.get());
    for (const auto& r : s->children) {
      if (r->key == id) return IndexOfNode(r.get());
      for (const auto& c : r->children) {
        if (c->key == id) return IndexOfNode(c.get());
      }
    }
  }
  return QModelIndex();
}

std::optional<int> SidebarItemModel::SlotOf(const std::string& id) const {
  auto it = slots_.find(id);
  if (it == slots_.end()) return std::nullopt;
  return it->second;
}

bool SidebarItemModel::connected() const { return state_.connected(); }

bool SidebarItemModel::show_slots() const { return controller_.control_held(); }

QModelIndex SidebarItemModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* owner = NodeOf(parent);
  if (column != 0 || row < 0 || row >= static_cast<int>(owner->children.size())) return QModelIndex();
  return createIndex(row, 0, owner->children[row].get());
}

QModelIndex SidebarItemModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return QModelIndex();
  return IndexOfNode(NodeOf(child)->parent);
}

int SidebarItemModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return static_cast<int>(NodeOf(parent)->children.size());
}

int SidebarItemModel::columnCount(const QModelIndex&) const { return 1; }

QVariant SidebarItemModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Node* n = NodeOf(index);
  if (role == kIdRole) return QString::fromStdString(n->key);
  if (n->section) {
    const Section& s = *n->section;
    if (role == Qt::DisplayRole) return QString::fromStdString(VisibleText::Escape(s.title));
    if (role == Qt::AccessibleTextRole) return QString::fromStdString(n->label);
    if (role == Qt::AccessibleDescriptionRole && s.kind.kind == Kind::Case::kProject) {
      return s.collapsed ? QStringLiteral("collapsed") : QStringLiteral("expanded");
    }
    if (role == Qt::ToolTipRole && n->header.known) {
      QStringList tips;
      if (s.hoisted.Text()) tips << QStringLiteral("Workspaces of this project shown in Needs attention or Pinned");
      if (n->header.reviews) tips << QStringLiteral("Pull requests asking for your review, as last loaded");
      return tips.isEmpty() ? QVariant() : QVariant(tips.join(QLatin1Char('\n')));
    }
    return {};
  }
  const Row& r = *n->item;
  if (role == Qt::DisplayRole) return QString::fromStdString(VisibleText::Escape(r.title));
  if (role == Qt::ToolTipRole && !n->is_session) {
    std::string tip = SidebarRow::MarksTooltip(r);
    // Over a row with session rows the leading column is their button.
    if (!r.children.empty()) {
      tip = std::string(r.folded_sessions == 0 ? "Hide Sessions" : "Show Sessions") + (tip.empty() ? "" : "\n") + tip;
    }
    // The tip holds branch names.
    return tip.empty() ? QVariant() : QVariant(state::PlainTip(QString::fromStdString(tip)));
  }
  if (role == Qt::AccessibleTextRole) {
    const std::string label = n->is_session ? SidebarRow::SessionSpokenLabel(r, state_.connected())
                                            : SidebarRow::SpokenLabel(r, state_.connected(),
                                                                      std::chrono::system_clock::now());
    return QString::fromStdString(label);
  }
  return {};
}

Qt::ItemFlags SidebarItemModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  const Node* n = NodeOf(index);
  if (n->section) return Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace corvane::sidebar
