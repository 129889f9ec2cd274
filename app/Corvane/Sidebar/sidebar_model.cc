/*
 * Turns the daemon's mirrored state into the sidebar's sections and rows. A build has two stages:
 * ShapesOf decides which workspace ids each section lists and in what order, then Build fills one
 * row per listed id, with session rows beneath it. With a RowCache both stages are skipped where
 * revisions and view state match the last build, and unchanged rows are copied instead of rebuilt.
 * The cache holds raw pointers into the rows of its last build, so SharedSections writes each new
 * build into other storage and lets the last one go only afterwards. Index and the sort keys point
 * into the state, which must not change while a build runs.
 */
#include "app/Corvane/Sidebar/sidebar_model.h"

#include <QString>
#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/display_title.h"
#include "app/Corvane/State/status_dot_style.h"

namespace corvane::sidebar {

namespace v1 = corvane::v1;
using corvane::state::DaemonState;

namespace {

int Number(v1::Severity s) { return static_cast<int>(s); }

// Facts that are absent count as not ended, so a row without a session does not pass for a
// finished one.
bool Ended(const std::optional<SessionFacts>& session) { return session && session->ended(); }

// Lifted out of its project into Needs attention or Pinned.
bool IsHoisted(const v1::Workspace& w) {
  const v1::Severity s = w.activity().severity();
  // Archiving outranks both other tests: an archived workspace is not hoisted even when pinned or
  // waiting. This keeps a workspace in at most one section per build, which the cache relies on,
  // since it keeps a single row pointer per workspace id.
  return !w.has_archived_at() && (s == v1::SEVERITY_WAITING || s == v1::SEVERITY_ATTENTION || w.pinned());
}

// Equal titles numbered in order ("shell", "shell 2"), in place: from the
// back, the earlier titles counted are still the plain ones. A workspace
// has a handful of sessions: counting beats a map.
template <class Item, class Title>
void NumberEqualTitles(std::vector<Item>& items, Title title) {
  // The body runs for the last index down to 1. Index 0 has nothing before it and keeps its plain
  // title; lists of zero or one item are left alone.
  for (size_t i = items.size(); i-- > 1;) {
    const std::string& mine = title(items[i]);
    // Only the items before i are counted. With three "shell" titles, index 2 finds two equals and
    // becomes "shell 3", then index 1 finds one and becomes "shell 2". Going forwards, index 1
    // would already read "shell 2" when index 2 is counted, and the number would come out wrong.
    const auto n = 1 + std::count_if(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i),
                                     [&](const Item& other) { return title(other) == mine; });
    if (n > 1) title(items[i]) += " " + std::to_string(n);
  }
}

// A session lost with the restart end reason is left out, so it raises no "lost" badge on its own
// row or on its workspace's.
bool LostForGood(const v1::Session& s) {
  return s.status() == v1::SESSION_STATUS_LOST && s.end_reason() != v1::SESSION_END_REASON_RESTART;
}

// An exit without a recorded code is not a failure; the has_exit_code test keeps an unset field
// apart from a real code.
bool FailedExit(const v1::Session& s) {
  return s.status() == v1::SESSION_STATUS_EXITED && s.has_exit_code() && s.exit_code() != 0;
}

// The first tab of the tree, depth first, that shows the session.
const v1::TabItem* TabIn(const v1::SplitNode& node, const std::string& session_id) {
  if (node.has_pane()) {
    for (const v1::TabItem& tab : node.pane().tabs()) {
      if (tab.session_id() == session_id) return &tab;
    }
    // A pane is a leaf, so a miss here ends this branch; the caller then goes on to the second
    // half of its split.
    return nullptr;
  }
  // A node that is neither pane nor split holds no tabs and ends the recursion.
  if (!node.has_split()) return nullptr;
  if (const v1::TabItem* tab = TabIn(node.split().first(), session_id)) return tab;
  return TabIn(node.split().second(), session_id);
}

// The workspace's tab tree, once for all its sessions; null without one.
const v1::SplitNode* TabsOf(const DaemonState& state, const std::string& workspace_id) {
  // The pointer returned refers into the state's own layout, so it is good only as long as that
  // layout is left untouched.
  auto layout = state.layouts().find(workspace_id);
  if (layout == state.layouts().end() || !layout->second.has_root()) return nullptr;
  return &layout->second.root();
}

// Gives an empty string both when the workspace has no tab tree and when no tab shows the session;
// SessionTitle receives it either way.
std::string CustomTitle(const v1::SplitNode* tabs, const std::string& session_id) {
  const v1::TabItem* tab = tabs != nullptr ? TabIn(*tabs, session_id) : nullptr;
  return tab != nullptr ? tab->title() : "";
}

// No badge for sessions that still run, ended with code 0, ended without a code, or were lost to a
// restart.
std::optional<Badge> SessionBadge(const v1::Session& s) {
  if (LostForGood(s)) return Badge::Lost();
  if (FailedExit(s)) return Badge::Exited(s.exit_code());
  return std::nullopt;
}

using Sessions = std::vector<const v1::Session*>;

// The order of the tests is the order of precedence: waiting, then lost, then a failed exit, then
// unread. A workspace with five unread and one lost session shows "lost", not 5.
std::optional<Badge> WorkspaceBadge(const v1::Workspace& w, const Sessions& sessions) {
  const v1::WorkspaceActivity& activity = w.activity();
  if (activity.status() == v1::SESSION_STATUS_WAITING) return Badge::Waiting(ToTimePoint(activity.since()));
  if (std::any_of(sessions.begin(), sessions.end(), [](const v1::Session* s) { return LostForGood(*s); })) {
    return Badge::Lost();
  }
  // Sessions come in creation order, so walking backwards picks the most recently created failure:
  // codes 1 and then 2 give "exit 2".
  for (auto s = sessions.rbegin(); s != sessions.rend(); ++s) {
    if (FailedExit(**s)) return Badge::Exited((*s)->exit_code());
  }
  if (activity.unread() > 0) return Badge::Unread(activity.unread());
  return std::nullopt;
}

// The parts of a row's second line that depend on the project and branch; an unset part is left
// out.
struct Detail {
  std::optional<std::string> lead;
  std::optional<std::string> branch;
};

// project is set only for rows that name their project, those outside a project section. A
// checkout without it gets the word "checkout" as lead, provided it has a title or a branch, and
// its branch is listed only beside a title. Example: title "api", branch "main", no project gives
// lead "checkout" and branch "main"; with the title empty only "checkout" remains. Other kinds
// take the project and any branch as they are.
Detail DetailOf(const v1::Workspace& w, const std::optional<std::string>& project) {
  Detail d;
  if (w.kind() == v1::WORKSPACE_KIND_CHECKOUT) {
    if (project) {
      d.lead = project;
    } else if (!w.title().empty() || !w.branch().empty()) {
      d.lead = "checkout";
    }
    if (!w.title().empty() && !w.branch().empty()) d.branch = w.branch();
    return d;
  }
  d.lead = project;
  if (!w.branch().empty()) d.branch = w.branch();
  return d;
}

// The id has the form "<workspace>/<session>", which Inputs looks for in the selection and the
// folding rule compares with it; change the form in all these places together. w is shared with
// the parent row, not copied for each session.
void FillSessionRow(Row& row, const v1::Session& s, std::string title, const std::shared_ptr<const v1::Workspace>& w) {
  row.id.reserve(w->id().size() + 1 + s.id().size());
  row.id.append(w->id()).append("/").append(s.id());
  row.workspace = w;
  row.session = SessionFacts::Of(s);
  row.title = std::move(title);
  row.badge = SessionBadge(s);
  row.severity = corvane::state::SessionSeverity(s);
  row.status = s.status();
  row.attention = s.attention();
}

// (seconds, nanos, id): creation order.
template <typename Message>
bool CreatedBefore(const Message* a, const Message* b) {
  // std::cref makes the tuples refer to the ids rather than copy them at each comparison. The id
  // settles equal timestamps, so the order does not depend on how the maps iterate.
  return std::make_tuple(a->created_at().seconds(), a->created_at().nanos(), std::cref(a->id())) <
         std::make_tuple(b->created_at().seconds(), b->created_at().nanos(), std::cref(b->id()));
}

// The mirror's sessions by workspace and workspaces by project, each in
// creation order: one pass over the maps for a whole build instead of one
// per workspace and project. Filled again at each build; a cache keeps it
// between builds, so its lists keep their storage.
struct Index {
  std::unordered_map<std::string, Sessions> sessions;
  std::unordered_map<std::string, std::vector<const v1::Workspace*>> workspaces;

  // The lists hold pointers into the state, so they mean nothing once it changes; a build must
  // call this before it reads them.
  void Fill(const DaemonState& state) {
    // Lists are emptied but their map entries stay, so groups still in use fill the same storage
    // again. The entries that remain empty after filling are the groups that vanished, and those
    // are erased.
    for (auto& [id, list] : sessions) list.clear();
    for (auto& [id, list] : workspaces) list.clear();
    for (const auto& [id, s] : state.sessions()) sessions[s.workspace_id()].push_back(&s);
    std::erase_if(sessions, [](const auto& entry) { return entry.second.empty(); });
    for (auto& [id, list] : sessions) std::sort(list.begin(), list.end(), CreatedBefore<v1::Session>);
    for (const auto& [id, w] : state.workspaces()) workspaces[w.project_id()].push_back(&w);
    std::erase_if(workspaces, [](const auto& entry) { return entry.second.empty(); });
    for (auto& [id, list] : workspaces) std::sort(list.begin(), list.end(), CreatedBefore<v1::Workspace>);
  }

  // Returns a reference in either case; the shared empty list stands in for a workspace without
  // sessions, so callers need no null check.
  const Sessions& SessionsOf(const std::string& workspace) const {
    static const Sessions kNone;
    auto it = sessions.find(workspace);
    return it != sessions.end() ? it->second : kNone;
  }
};

// A section without its rows' contents: the ids of its workspaces, each
// with whether its row shows the project's name.
struct Shape {
  Kind kind;
  std::string title;
  std::vector<std::pair<std::string, bool>> rows;
  Hoisted hoisted;
  bool collapsed = false;
};

// What a workspace's row was built from, by revision where the mirror has
// them, and the row in the last build.
struct Kept {
  uint64_t workspace = 0;
  uint64_t layout = 0;
  std::vector<uint64_t> sessions;  // in creation order
  std::optional<std::string> project;
  bool folded = false;   // "workspace:<id>" is collapsed
  bool opened = false;   // "opened:<id>" is
  // Empty when the selection lies elsewhere, so moving it between other workspaces' sessions does
  // not invalidate this row.
  std::string selected;  // the selection, when one of its session rows
  const Row* row = nullptr;  // into RowCache::Entries::last
  uint64_t build = 0;  // the last build that listed it
};

}  // namespace

struct RowCache::Entries {
  // Each entry's row pointer is good only while last holds the build it points into.
  std::unordered_map<std::string, Kept> by_workspace;
  // The last build, which the kept rows point into: rows are built in
  // place there and copied only when taken again.
  std::shared_ptr<std::vector<Section>> last;
  // The build before it, kept for its storage: once nothing else holds
  // it, the next build fills it again.
  std::shared_ptr<std::vector<Section>> older;
  Index index;
  std::vector<uint64_t> revisions;  // scratch for a row's inputs
  // Raised once for each cached build and stamped on every entry used; entries with an older stamp
  // are dropped at the end of that build.
  uint64_t build = 0;

  // The shapes of the last build and what decided them: every workspace
  // and project by revision, and the view state.
  std::vector<Shape> shapes;
  // Stays false if even one workspace or project had no revision, which forces the next build to
  // work out the shapes again.
  bool shapes_valid = false;
  std::unordered_map<std::string, uint64_t> workspaces;
  std::unordered_map<std::string, uint64_t> projects;
  std::set<std::string> collapsed;
  bool show_archived = false;

  // Sessions and layouts are not compared because ShapesOf reads neither: severity comes from the
  // workspace's own activity. If ShapesOf starts to use another input, that input must be checked
  // here and stored in KeepShapes, or stale sections will be shown.
  bool ShapesHold(const DaemonState& state, const std::set<std::string>& now_collapsed, bool now_show_archived) const {
    if (show_archived != now_show_archived || workspaces.size() != state.workspaces().size() ||
        projects.size() != state.projects().size() || collapsed != now_collapsed) {
      return false;
    }
    for (const auto& [id, revision] : workspaces) {
      if (state.WorkspaceRevision(id) != revision) return false;
    }
    for (const auto& [id, revision] : projects) {
      if (state.ProjectRevision(id) != revision) return false;
    }
    return true;
  }

  void KeepShapes(std::vector<Shape> fresh, const DaemonState& state, const std::set<std::string>& now_collapsed,
                  bool now_show_archived) {
    shapes = std::move(fresh);
    // Without revisions (0) the shapes cannot be told unchanged.
    shapes_valid = true;
    // Updated in place: the ids are mostly the ones held.
    for (const auto& [id, w] : state.workspaces()) {
      const uint64_t revision = state.WorkspaceRevision(id);
      shapes_valid = shapes_valid && revision != 0;
      workspaces.insert_or_assign(id, revision);
    }
    // After the loop every current id is present, so a difference in size can only come from ids
    // that are gone. Held {a, b} against a state of {b, c} becomes {a, b, c}, three against two,
    // and a is erased.
    if (workspaces.size() != state.workspaces().size()) {
      std::erase_if(workspaces, [&](const auto& entry) { return !state.workspaces().contains(entry.first); });
    }
    for (const auto& [id, p] : state.projects()) {
      const uint64_t revision = state.ProjectRevision(id);
      shapes_valid = shapes_valid && revision != 0;
      projects.insert_or_assign(id, revision);
    }
    if (projects.size() != state.projects().size()) {
      std::erase_if(projects, [&](const auto& entry) { return !state.projects().contains(entry.first); });
    }
    collapsed = now_collapsed;
    show_archived = now_show_archived;
  }
};

RowCache::RowCache() : entries_(std::make_unique<Entries>()) {}
// Defaulted here, where Entries is complete; destroying the unique_ptr needs the full type.
RowCache::~RowCache() = default;

namespace {

// The inputs of a workspace's row, as Kept holds them.
struct Inputs {
  // sessions, revisions and selected all refer to storage owned elsewhere: the index, the scratch
  // vector and the selection string. An Inputs must not outlive them, nor the scratch be reused
  // while it is in use.
  const Sessions& sessions;
  // The sessions' revisions, in their order; the storage is the caller's.
  const std::vector<uint64_t>& revisions;
  uint64_t workspace;
  uint64_t layout;
  bool folded;
  bool opened;
  std::string_view selected;

  Inputs(const v1::Workspace& w, const DaemonState& state, const Index& index, const std::set<std::string>& collapsed,
         const std::optional<std::string>& selection, std::vector<uint64_t>& scratch)
      : sessions(index.SessionsOf(w.id())),
        revisions(scratch),
        workspace(state.WorkspaceRevision(w.id())),
        layout(state.LayoutRevision(w.id())),
        folded(!collapsed.empty() && collapsed.contains(kWorkspaceKeyPrefix + w.id())),
        opened(!collapsed.empty() && collapsed.contains(kOpenedKeyPrefix + w.id())) {
    // revisions is already bound to scratch, so filling scratch here is what fills it. The same
    // vector serves one row after another, hence the clear.
    scratch.clear();
    for (const v1::Session* s : sessions) scratch.push_back(state.SessionRevision(s->id()));
    // A match needs the id followed directly by a slash. For workspace "w1", the selection "w1/s3"
    // matches but "w12/s3" does not, its character at index 2 being '2'. The size test comes first
    // so that this index exists.
    if (selection && selection->size() > w.id().size() && selection->starts_with(w.id()) &&
        (*selection)[w.id().size()] == '/') {
      selected = *selection;
    }
  }

  // Everything FillWorkspaceRow reads has to be covered here, or a reused row goes stale. The
  // project is compared by name because a rename changes the row without touching the workspace.
  bool Match(const Kept& k, const std::optional<std::string>& project) const {
    return k.workspace == workspace && k.layout == layout && k.folded == folded && k.opened == opened &&
           k.selected == selected && k.project == project && k.sessions == revisions;
  }
};

// Fills a new row. kept, when set, is the row built before for the
// workspace.
void FillWorkspaceRow(Row& row, const v1::Workspace& w, const DaemonState& state, const Inputs& in,
                      const std::optional<std::string>& project, const std::optional<std::string>& selected,
                      const Kept* kept) {
  const Sessions& sessions = in.sessions;
  row.id = w.id();
  // With an unchanged revision the earlier row's shared copy of the workspace is taken over
  // instead of copying the message again. This happens, for example, when only a session changed.
  // It reads kept->row, so the last build must still be alive.
  row.workspace = kept != nullptr && in.workspace != 0 && kept->workspace == in.workspace
                      ? kept->row->workspace
                      : std::make_shared<const v1::Workspace>(w);
  // A workspace with a single session gets no session rows; its own row stands for both.
  if (sessions.size() >= 2) {
    std::vector<Row>& children = row.children;
    children.resize(sessions.size());
    const v1::SplitNode* tabs = TabsOf(state, w.id());
    for (size_t i = 0; i < sessions.size(); ++i) {
      FillSessionRow(children[i], *sessions[i],
                     corvane::state::SessionTitle(CustomTitle(tabs, sessions[i]->id()), sessions[i]),
                     row.workspace);
    }
    // Numbering waits until all titles are set, since it compares each one with those before it.
    NumberEqualTitles(children, [](auto& c) -> auto& { return c.title; });
  }
  // An explicit fold wins over everything else. Otherwise a workspace whose sessions have all
  // ended folds by itself, unless the "opened:" key is set or one of those sessions is selected.
  // With s1 and s2 of "w1" both ended, the row is folded, but selecting "w1/s2" unfolds it.
  bool folded = in.folded;
  if (!folded && !row.children.empty() && !in.opened) {
    folded = std::all_of(row.children.begin(), row.children.end(), [&](const Row& child) {
      return Ended(child.session) && child.id != selected;
    });
  }
  row.title = corvane::state::WorkspaceTitle(w);
  row.project = project;
  row.branch = w.branch();
  Detail detail = DetailOf(w, project);
  row.detail_lead = std::move(detail.lead);
  row.detail_branch = std::move(detail.branch);
  // While setting up, the status takes the place of the branch; the lead stays.
  if (w.status() == v1::WORKSPACE_STATUS_SETTING_UP) {
    row.detail_status = "Setting up\u2026";
    row.detail_branch.reset();
  }
  row.added = w.diff().added();
  row.removed = w.diff().removed();
  if (w.has_change_request()) {
    const v1::ChangeRequest& cr = w.change_request();
    row.pr = PRMark{cr.number(), cr.state(), cr.ci().state(), cr.stale()};
  }
  row.git = GitMarks(w);
  row.needs_restack = std::any_of(w.stack().layers().begin(), w.stack().layers().end(),
                                  [](const v1::StackLayer& layer) { return layer.needs_restack(); });
  row.badge = WorkspaceBadge(w, sessions);
  row.severity = w.activity().severity();
  row.status = w.activity().status();
  row.unread = w.activity().unread();
  row.attention = w.activity().attention();
  // The session rows stay in children even when folded; this count is what marks the row as
  // folded. It stays 0 for a collapsed workspace with fewer than two sessions.
  if (folded) row.folded_sessions = static_cast<int>(row.children.size());
}

// A row as built afresh, keeping the storage of its session rows.
void Reset(Row& row) {
  // Assigning a fresh Row directly would release the children's storage, so the vector is moved
  // out, emptied and put back.
  std::vector<Row> children = std::move(row.children);
  children.clear();
  row = Row{};
  row.children = std::move(children);
}

// Fills the workspace's row in slot, taken from the last build when its
// inputs are unchanged; the cache then points to it for the next build.
// slot stays in place until the build after next.
void AddRowOf(Row& slot, const v1::Workspace& w, const DaemonState& state, const Index& index,
              std::optional<std::string> project, const std::set<std::string>& collapsed,
              const std::optional<std::string>& selected, RowCache::Entries* cache, int* reused) {
  if (cache == nullptr) {
    std::vector<uint64_t> scratch;
    const Inputs in(w, state, index, collapsed, selected, scratch);
    Reset(slot);
    FillWorkspaceRow(slot, w, state, in, project, selected, nullptr);
    return;
  }
  const Inputs in(w, state, index, collapsed, selected, cache->revisions);
  // A fresh entry has no row yet and its row pointer is null. That is why fresh is tested before
  // the entry is matched and before it is handed on as the earlier row.
  auto [it, fresh] = cache->by_workspace.try_emplace(w.id());
  Kept& k = it->second;
  // Stamped before the early return below, so that reused rows also survive the clean-up at the
  // end of Build.
  k.build = cache->build;
  // Revision 0 means the workspace's changes cannot be told, so such a row is built afresh each
  // time.
  if (!fresh && in.workspace != 0 && in.Match(k, project)) {
    ++*reused;
    // k.row still points into the last build, which is separate storage from slot; it is moved to
    // the new place only after the copy.
    slot = *k.row;
    k.row = &slot;
    return;
  }
  // The entry keeps its old values while the row is filled, because FillWorkspaceRow compares
  // against them and borrows from the old row. They are overwritten only afterwards.
  Reset(slot);
  FillWorkspaceRow(slot, w, state, in, project, selected, fresh ? nullptr : &k);
  k.row = &slot;
  k.workspace = in.workspace;
  k.layout = in.layout;
  k.sessions.assign(in.revisions.begin(), in.revisions.end());
  k.project = std::move(project);
  k.folded = in.folded;
  k.opened = in.opened;
  k.selected = in.selected;
}

// Expects hoisted workspaces only, so whatever is neither waiting nor attention is counted as
// pinned. One that is both pinned and waiting counts once, as waiting.
Hoisted HoistedOf(const std::vector<const v1::Workspace*>& workspaces) {
  Hoisted h;
  const v1::Workspace* worst = nullptr;
  for (const v1::Workspace* w : workspaces) {
    v1::Severity s = w->activity().severity();
    if (s == v1::SEVERITY_WAITING) {
      ++h.waiting;
    } else if (s == v1::SEVERITY_ATTENTION) {
      ++h.attention;
    } else {
      ++h.pinned;
    }
    // The strict comparison keeps the first of equals, so on a tie the status comes from the
    // earlier workspace in the list. An empty list leaves severity and status at their defaults.
    if (worst == nullptr || Number(s) > Number(worst->activity().severity())) worst = w;
  }
  if (worst != nullptr) {
    h.severity = worst->activity().severity();
    h.status = worst->activity().status();
  }
  return h;
}

auto TimeKey(const google::protobuf::Timestamp& t) { return std::make_tuple(t.seconds(), t.nanos()); }

}  // namespace

SessionFacts SessionFacts::Of(const v1::Session& session) {
  SessionFacts f{session.id(), session.status(), session.end_reason(), std::nullopt};
  // exit_code stays unset when none was recorded, so it cannot be mistaken for a successful exit
  // with 0.
  if (session.has_exit_code()) f.exit_code = session.exit_code();
  return f;
}

const std::shared_ptr<const v1::Workspace>& NoWorkspace() {
  // Allocated once and deliberately not destroyed, so the reference stays good even while other
  // statics are torn down at exit.
  static const auto* const kNone = new std::shared_ptr<const v1::Workspace>(std::make_shared<const v1::Workspace>());
  return *kNone;
}

// Seconds and nanoseconds are added first and then converted; anything finer than TimePoint's tick
// is cut off.
TimePoint ToTimePoint(const google::protobuf::Timestamp& t) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(t.seconds()) +
                                                                   std::chrono::nanoseconds(t.nanos())));
}

// Gives a lower-case key of whole code points, so keys compare by code point and names differing
// only in case are equal. Callers need a further tie-breaker, and use the id.
std::u32string SortKey(const std::string& text) {
  std::u32string out;
  // Plain ASCII, the common case, lowers the same by either rule.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.resize(text.size());
    std::transform(text.begin(), text.end(), out.begin(), [](char c) {
      return static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
  }
  for (char32_t c : QString::fromStdString(text).toLower().toUcs4()) out.push_back(c);
  return out;
}

// ShapesOf looks these same strings up in the collapsed set, spelled out again there; the two must
// stay in step.
std::string Section::Id() const {
  switch (kind.kind) {
    case Kind::Case::kAttention:
      return "attention";
    case Kind::Case::kPinned:
      return "pinned";
    case Kind::Case::kArchived:
      return "archived";
    case Kind::Case::kProject:
      break;
  }
  return "project:" + kind.project_id;
}

// Counts of zero are skipped along with their separator: 2 waiting, 0 attention and 1 pinned reads
// "2 waiting · 1 pinned". With nothing to count there is no text at all.
std::optional<std::string> Hoisted::Text() const {
  std::string out;
  auto add = [&out](int count, const char* word) {
    if (count <= 0) return;
    if (!out.empty()) out += " \u00b7 ";
    out += std::to_string(count) + word;
  };
  add(waiting, " waiting");
  add(attention, " ready");
  add(pinned, " pinned");
  if (out.empty()) return std::nullopt;
  return out;
}

std::string Badge::Text(TimePoint now) const {
  switch (kind) {
    case Case::kUnread:
      return std::to_string(unread);
    case Case::kWaiting: {
      // Short gives nothing under a minute, so a wait of 30 seconds reads "waiting" and one of 150
      // seconds "waiting 2m".
      auto elapsed = RelativeDuration::Short(since, now);
      return elapsed ? "waiting " + *elapsed : "waiting";
    }
    case Case::kExited:
      return "exit " + std::to_string(exit_code);
    case Case::kLost:
      break;
  }
  return "lost";
}

// Units are cut, not rounded: 3599 seconds is "59m", 3600 is "1h", 86399 is "23h" and 86400 is
// "1d". A since later than now gives a negative count and so no text.
std::optional<std::string> RelativeDuration::Short(TimePoint since, TimePoint now) {
  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
  if (seconds < 60) return std::nullopt;
  if (seconds <= 3599) return std::to_string(seconds / 60) + "m";
  if (seconds <= 86399) return std::to_string(seconds / 3600) + "h";
  return std::to_string(seconds / 86400) + "d";
}

std::vector<std::string> SidebarModel::OrdinalTitles(const std::vector<std::string>& titles) {
  std::vector<std::string> out = titles;
  NumberEqualTitles(out, [](auto& t) -> auto& { return t; });
  return out;
}

// Sorts by position, then name regardless of case, then id. ShapesOf repeats this order with keys
// worked out beforehand, so a change here has to be made there too.
std::vector<v1::Project> SidebarModel::ProjectOrder(std::vector<v1::Project> projects) {
  std::stable_sort(projects.begin(), projects.end(), [](const v1::Project& a, const v1::Project& b) {
    return std::make_tuple(a.position(), SortKey(a.name()), std::cref(a.id())) <
           std::make_tuple(b.position(), SortKey(b.name()), std::cref(b.id()));
  });
  return projects;
}

// Falls back to the project's id when the state does not hold the project, so a hoisted or
// archived row still has something to show.
std::string SidebarModel::ProjectName(const v1::Workspace& workspace, const DaemonState& state) {
  auto project = state.projects().find(workspace.project_id());
  return project != state.projects().end() ? project->second.name() : workspace.project_id();
}

// Has to agree with ShapesOf. A workspace that is neither archived nor hoisted appears only under
// its project, so without that project in the state it is listed nowhere.
bool SidebarModel::Listed(const v1::Workspace& w, const DaemonState& state, bool show_archived) {
  if (w.has_archived_at()) return show_archived;
  return IsHoisted(w) || state.projects().contains(w.project_id());
}

namespace {

// Which workspaces each section lists and in what order, with what the
// sections show beyond their rows: decided by the workspaces and projects
// alone, and the view state.
std::vector<Shape> ShapesOf(const DaemonState& state, const Index& index, const std::set<std::string>& collapsed,
                            bool show_archived) {
  // Sort keys are worked out once per workspace, not at each comparison.
  struct Keyed {
    const v1::Workspace* w;
    int severity;
    std::u32string project;
    std::u32string title;
  };
  // Needs attention sorts by severity and project first; Pinned by title.
  auto keyed = [&](const v1::Workspace* w, bool attention) {
    if (!attention) return Keyed{w, 0, U"", SortKey(corvane::state::WorkspaceTitle(*w))};
    // Severity is negated so that an ascending sort puts the highest first: 3 becomes -3 and comes
    // ahead of -2.
    return Keyed{w, -Number(w->activity().severity()), SortKey(SidebarModel::ProjectName(*w, state)),
                 SortKey(corvane::state::WorkspaceTitle(*w))};
  };
  std::vector<Keyed> attention;
  std::vector<Keyed> pinned;
  for (const auto& [id, w] : state.workspaces()) {
    if (!IsHoisted(w)) continue;
    v1::Severity s = w.activity().severity();
    if (s == v1::SEVERITY_WAITING || s == v1::SEVERITY_ATTENTION) {
      attention.push_back(keyed(&w, true));
    } else {
      pinned.push_back(keyed(&w, false));
    }
  }
  auto by_keys = [](const Keyed& a, const Keyed& b) {
    // The id comes last to settle equal titles, which makes the order the same whatever order the
    // state's map yields.
    return std::tie(a.severity, a.project, a.title, a.w->id()) < std::tie(b.severity, b.project, b.title, b.w->id());
  };
  std::sort(attention.begin(), attention.end(), by_keys);
  std::sort(pinned.begin(), pinned.end(), by_keys);

  std::vector<Shape> out;
  auto named_rows = [&](const std::vector<const v1::Workspace*>& workspaces) {
    std::vector<std::pair<std::string, bool>> rows;
    rows.reserve(workspaces.size());
    // These sections mix workspaces of several projects, so their rows carry the project's name;
    // rows in a project section do not.
    for (const v1::Workspace* w : workspaces) rows.emplace_back(w->id(), true);
    return rows;
  };
  auto plain = [](const std::vector<Keyed>& list) {
    std::vector<const v1::Workspace*> out;
    out.reserve(list.size());
    for (const Keyed& k : list) out.push_back(k.w);
    return out;
  };
  // Needs attention and Pinned vanish when empty, whereas project sections are added even without
  // rows, and Archived whenever it is switched on.
  if (!attention.empty()) {
    out.push_back(Shape{Kind{Kind::Case::kAttention, ""}, "Needs attention", named_rows(plain(attention)), {},
                        collapsed.contains("attention")});
  }
  if (!pinned.empty()) {
    out.push_back(Shape{Kind{Kind::Case::kPinned, ""}, "Pinned", named_rows(plain(pinned)), {},
                        collapsed.contains("pinned")});
  }

  // ProjectOrder's order, over pointers with their keys worked out once.
  struct KeyedProject {
    const v1::Project* p;
    std::u32string name;
  };
  std::vector<KeyedProject> projects;
  projects.reserve(state.projects().size());
  for (const auto& [id, p] : state.projects()) projects.push_back(KeyedProject{&p, SortKey(p.name())});
  std::sort(projects.begin(), projects.end(), [](const KeyedProject& a, const KeyedProject& b) {
    return std::make_tuple(a.p->position(), std::cref(a.name), std::cref(a.p->id())) <
           std::make_tuple(b.p->position(), std::cref(b.name), std::cref(b.p->id()));
  });
  for (const KeyedProject& keyed : projects) {
    const v1::Project& p = *keyed.p;
    Shape section{Kind::Project(p.id()), p.name(), {}, {}, collapsed.contains("project:" + p.id())};
    std::vector<const v1::Workspace*> lent;
    // A project without workspaces has no entry in the index and gets an empty section. The
    // index's lists are in creation order, which becomes the order of the rows.
    if (auto it = index.workspaces.find(p.id()); it != index.workspaces.end()) {
      for (const v1::Workspace* w : it->second) {
        if (w->has_archived_at()) continue;
        if (IsHoisted(*w)) {
          // A hoisted workspace is shown in its other section; here it only adds to the counts on
          // the project's header.
          lent.push_back(w);
        } else {
          section.rows.emplace_back(w->id(), false);
        }
      }
    }
    section.hoisted = HoistedOf(lent);
    out.push_back(std::move(section));
  }

  if (show_archived) {
    std::vector<const v1::Workspace*> archived;
    for (const auto& [id, w] : state.workspaces()) {
      if (w.has_archived_at()) archived.push_back(&w);
    }
    std::sort(archived.begin(), archived.end(), [](const v1::Workspace* a, const v1::Workspace* b) {
      auto ka = TimeKey(a->archived_at());
      auto kb = TimeKey(b->archived_at());
      // Most recently archived first; equal times fall back to ascending id.
      if (ka != kb) return ka > kb;
      return a->id() < b->id();
    });
    out.push_back(Shape{Kind{Kind::Case::kArchived, ""}, "Archived", named_rows(archived), {},
                        collapsed.contains("archived")});
  }
  return out;
}

}  // namespace



std::vector<Section> SidebarModel::Sections(const DaemonState& state, const std::set<std::string>& collapsed,
                                            bool show_archived, const std::optional<std::string>& selected,
                                            RowCache* cache) {
  // With a cache the caller gets its own copy of the shared build and may change it without
  // disturbing the rows the cache points to.
  if (cache != nullptr) return *SharedSections(state, collapsed, show_archived, selected, *cache);
  std::vector<Section> out;
  Build(state, collapsed, show_archived, selected, nullptr, out);
  return out;
}

std::shared_ptr<const std::vector<Section>> SidebarModel::SharedSections(const DaemonState& state,
                                                                         const std::set<std::string>& collapsed,
                                                                         bool show_archived,
                                                                         const std::optional<std::string>& selected,
                                                                         RowCache& cache) {
  RowCache::Entries& entries = *cache.entries_;
  // Moved out of the cache so that a use count of 1 means no caller still holds that build. The
  // first build fills A, the second B, and the third fills A again if it has been released;
  // otherwise it gets new storage.
  std::shared_ptr<std::vector<Section>> storage = std::move(entries.older);
  if (storage == nullptr || storage.use_count() != 1) storage = std::make_shared<std::vector<Section>>();
  Build(state, collapsed, show_archived, selected, &cache, *storage);
  // The build before is let go only now: its rows were copied from.
  entries.older = std::move(entries.last);
  // The caller shares this very build with the cache, so cached rows point into what is on show.
  // That is why it is handed out as const.
  entries.last = storage;
  return storage;
}

void SidebarModel::Build(const DaemonState& state, const std::set<std::string>& collapsed, bool show_archived,
                         const std::optional<std::string>& selected, RowCache* cache, std::vector<Section>& out) {
  RowCache::Entries* kept = cache != nullptr ? cache->entries_.get() : nullptr;
  Index local;
  Index& index = kept != nullptr ? kept->index : local;
  // Needed even when the shapes are reused, since the rows take their session lists from it.
  index.Fill(state);
  std::vector<Shape> fresh;
  const std::vector<Shape>* shapes = nullptr;
  // Only the list of ids is reused here; each row is still checked against its own inputs below,
  // so a changed session shows up even when the shapes hold.
  const bool hold = kept != nullptr && kept->shapes_valid && kept->ShapesHold(state, collapsed, show_archived);
  if (hold) {
    shapes = &kept->shapes;
  } else {
    fresh = ShapesOf(state, index, collapsed, show_archived);
    if (kept != nullptr) {
      kept->KeepShapes(std::move(fresh), state, collapsed, show_archived);
      shapes = &kept->shapes;
    } else {
      shapes = &fresh;
    }
  }

  int reused = 0;
  // Raised before any row is added, so that rows of this build are stamped with the new number.
  if (kept != nullptr) ++kept->build;
  // out may hold an earlier build that nothing shows any more: its
  // sections and rows are filled again in place, keeping their storage.
  if (out.size() > shapes->size()) out.resize(shapes->size());
  out.reserve(shapes->size());
  for (size_t i = 0; i < shapes->size(); ++i) {
    const Shape& shape = (*shapes)[i];
    Section& section = i < out.size() ? out[i] : out.emplace_back();
    section.kind = shape.kind;
    section.title = shape.title;
    section.hoisted = shape.hoisted;
    section.collapsed = shape.collapsed;
    std::vector<Row>& rows = section.rows;
    // Each row's place is fixed once built: the cache points to it.
    if (rows.size() > shape.rows.size()) rows.resize(shape.rows.size());
    // Room for all rows is made before the first is filled. Without it, emplace_back could move
    // rows the cache already points to and leave those pointers dangling.
    rows.reserve(shape.rows.size());
    for (size_t j = 0; j < shape.rows.size(); ++j) {
      const auto& [id, named] = shape.rows[j];
      // The ids come from this state or from shapes just checked against it; at() would throw on
      // an id the state does not hold.
      const v1::Workspace& w = state.workspaces().at(id);
      Row& slot = j < rows.size() ? rows[j] : rows.emplace_back();
      AddRowOf(slot, w, state, index, named ? std::optional<std::string>(ProjectName(w, state)) : std::nullopt,
               collapsed, selected, kept, &reused);
    }
  }
  if (kept != nullptr) {
    // Workspaces no longer listed are forgotten.
    std::erase_if(kept->by_workspace, [&](const auto& entry) { return entry.second.build != kept->build; });
    // Set only once the build is done; reused_ counts rows copied from the last build, not session
    // rows.
    cache->reused_ = reused;
    cache->shapes_reused_ = hold;
  }
}

}  // namespace corvane::sidebar
