// SidebarModel: what the sidebar shows, built from the daemon-state mirror.
//
// Sections() turns the mirror into the ordered groups of the sidebar:
// Needs attention (workspaces waiting for the user or ready), Pinned, one
// group per project (its remaining workspaces, also when there are none) and
// Archived (only when shown). A workspace is listed in at most one group;
// under a workspace with two or more sessions hangs one child row per
// session. Nothing is cached: every call reads the mirror afresh, so callers
// rebuild on the mirror's signals (projects, workspaces, sessions, layouts).
//
//   auto sections = SidebarModel::Sections(state, collapsed, show_archived, selected);
//   for (const Section& s : sections) header->setText(QString::fromStdString(s.title));
//
// Titles, branches and project names are raw texts from the daemon; views
// pass them through VisibleText when they draw them. Wire enumerations are
// compared by their numbers, values this client lacks included (for
// severities a higher number is more urgent). Pure functions, main thread
// only (the mirror lives there); nothing here fails.
#ifndef CORVANE_SIDEBAR_SIDEBAR_MODEL_H_
#define CORVANE_SIDEBAR_SIDEBAR_MODEL_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Corvane/Sidebar/git_marks.h"
#include "corvane/v1/project.pb.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::state {
class DaemonState;
}

namespace corvane::sidebar {

using TimePoint = std::chrono::system_clock::time_point;

// Which group a section is; project groups carry their project's id.
struct Kind {
  enum class Case { kAttention, kPinned, kProject, kArchived };
  Case kind = Case::kAttention;
  std::string project_id;  // kProject only

  static Kind Project(std::string id) { return Kind{Case::kProject, std::move(id)}; }
  bool operator==(const Kind&) const = default;
};

// A workspace's pull request as its row marks it.
struct PRMark {
  uint64_t number = 0;
  corvane::v1::ChangeState state = corvane::v1::ChangeState{};
  corvane::v1::CIState ci = corvane::v1::CIState{};  // the state of its CI summary
  bool stale = false;

  bool operator==(const PRMark&) const = default;
};

// The badge at the end of a row.
struct Badge {
  enum class Case { kUnread, kWaiting, kExited, kLost };
  Case kind = Case::kUnread;
  int64_t unread = 0;    // kUnread
  TimePoint since;       // kWaiting
  int32_t exit_code = 0; // kExited

  static Badge Unread(int64_t n) { return Badge{Case::kUnread, n, {}, 0}; }
  static Badge Waiting(TimePoint since) { return Badge{Case::kWaiting, 0, since, 0}; }
  static Badge Exited(int32_t code) { return Badge{Case::kExited, 0, {}, code}; }
  static Badge Lost() { return Badge{Case::kLost, 0, {}, 0}; }

  // "3", "waiting 5m" (just "waiting" under a minute), "exit -9", "lost".
  std::string Text(TimePoint now) const;

  bool operator==(const Badge&) const = default;
};

// What a project group lends to Needs attention and Pinned: its header
// counts them.
struct Hoisted {
  int waiting = 0;    // severity waiting
  int attention = 0;  // severity attention
  int pinned = 0;     // any other
  corvane::v1::Severity severity = corvane::v1::Severity{};      // of the most urgent one
  corvane::v1::SessionStatus status = corvane::v1::SessionStatus{};

  // "2 waiting · 1 ready · 3 pinned", each part only when not 0; none when
  // all are 0.
  std::optional<std::string> Text() const;

  bool operator==(const Hoisted&) const = default;
};

// What a session row keeps of its session: only what it shows, so a
// session stored anew costs its row a few fields, not a copy of the whole
// message.
struct SessionFacts {
  std::string id;
  corvane::v1::SessionStatus status = corvane::v1::SessionStatus{};
  corvane::v1::SessionEndReason end_reason = corvane::v1::SessionEndReason{};
  std::optional<int32_t> exit_code;  // when the session has one

  static SessionFacts Of(const corvane::v1::Session& session);
  // Exited or lost: nothing runs any more.
  bool ended() const {
    return status == corvane::v1::SESSION_STATUS_EXITED || status == corvane::v1::SESSION_STATUS_LOST;
  }
  bool operator==(const SessionFacts&) const = default;
};

// The empty workspace of a row not built from the mirror.
const std::shared_ptr<const corvane::v1::Workspace>& NoWorkspace();

// One workspace, or one session under its workspace.
struct Row {
  std::string id;  // workspace id; for a session "<workspace id>/<session id>"
  // The parent for a session row. One copy, shared by a workspace row and
  // its session rows; never null (an empty workspace until set).
  std::shared_ptr<const corvane::v1::Workspace> workspace = NoWorkspace();
  // Set exactly on session rows.
  std::optional<SessionFacts> session;
  std::string title;
  // The project's name on rows outside project groups.
  std::optional<std::string> project;
  std::string branch;
  std::optional<std::string> detail_lead;
  std::optional<std::string> detail_branch;
  std::optional<std::string> detail_status;  // "Setting up…"
  int64_t added = 0;
  int64_t removed = 0;
  std::optional<PRMark> pr;
  GitMarks git;
  bool needs_restack = false;
  std::optional<Badge> badge;
  corvane::v1::Severity severity = corvane::v1::Severity{};
  corvane::v1::SessionStatus status = corvane::v1::SessionStatus{};
  int64_t unread = 0;
  bool attention = false;
  // One per session when the workspace has two or more; always all of them.
  std::vector<Row> children;
  // The number of children when the views hide them, else 0.
  int folded_sessions = 0;
};

struct Section {
  Kind kind;
  std::string title;  // "Needs attention", "Pinned", the project's name, "Archived"
  std::vector<Row> rows;  // all of them, also when collapsed
  Hoisted hoisted;        // project groups only; zero elsewhere
  bool collapsed = false;

  // "attention", "pinned", "archived" or "project:<id>": also its key in
  // the collapsed set.
  std::string Id() const;
};

// The collapsed set also holds "workspace:<id>" (the user hid that
// workspace's sessions) and "opened:<id>" (the user showed them although
// all have ended).
inline constexpr char kWorkspaceKeyPrefix[] = "workspace:";
inline constexpr char kOpenedKeyPrefix[] = "opened:";

// The sections Sections built last, kept to build the next ones: their
// membership and order are decided again only when a workspace, a project
// or the view state changed; a workspace row whose inputs are unchanged
// (its workspace, sessions and layout by their revisions in the mirror,
// the project name it shows, its fold and the selection of one of its
// session rows) is taken as it was, and a changed one reuses the copies of
// the entries that did not change. So a rebuild costs in proportion to
// what changed, with the same result as one without. The build before the
// last is kept for its storage: once nothing else holds it, the next build
// fills it again. Main thread only.
class RowCache {
 public:
  RowCache();
  ~RowCache();
  RowCache(const RowCache&) = delete;
  RowCache& operator=(const RowCache&) = delete;

  // The workspace rows taken as they were at the last build.
  int reused() const { return reused_; }
  // Whether the last build kept the sections' membership and order: no
  // workspace or project changed, nor the view state.
  bool shapes_reused() const { return shapes_reused_; }

  struct Entries;  // what the build keeps, known to it alone

 private:
  friend class SidebarModel;
  std::unique_ptr<Entries> entries_;
  int reused_ = 0;
  bool shapes_reused_ = false;
};

class SidebarModel {
 public:
  SidebarModel() = delete;

  // The groups in display order. selected (a row id) matters only to the
  // fold of a workspace whose sessions have all ended: it stays open while
  // one of its session rows is selected. With a cache, rows come from it
  // where their inputs are unchanged, and the cache then holds this build.
  static std::vector<Section> Sections(const corvane::state::DaemonState& state, const std::set<std::string>& collapsed,
                                       bool show_archived, const std::optional<std::string>& selected,
                                       RowCache* cache = nullptr);
  // The same with a cache, shared with it: the next build copies the rows
  // it takes again from this one instead of keeping copies of its own.
  static std::shared_ptr<const std::vector<Section>> SharedSections(const corvane::state::DaemonState& state,
                                                                    const std::set<std::string>& collapsed,
                                                                    bool show_archived,
                                                                    const std::optional<std::string>& selected,
                                                                    RowCache& cache);

  // Whether Sections lists the workspace: an archived one only when
  // Archived is shown; any other in Needs attention, Pinned or its
  // project's group (none when the mirror lacks the project).
  static bool Listed(const corvane::v1::Workspace& workspace, const corvane::state::DaemonState& state,
                     bool show_archived);

  // Sidebar order: position, then the name lower-cased, then the id.
  static std::vector<corvane::v1::Project> ProjectOrder(std::vector<corvane::v1::Project> projects);

  // The name of the workspace's project; its project_id when the mirror
  // lacks the project.
  static std::string ProjectName(const corvane::v1::Workspace& workspace, const corvane::state::DaemonState& state);

  // Numbers repeated titles: shell, shell, agent, shell become shell,
  // shell 2, agent, shell 3.
  static std::vector<std::string> OrdinalTitles(const std::vector<std::string>& titles);

 private:
  static void Build(const corvane::state::DaemonState& state, const std::set<std::string>& collapsed,
                    bool show_archived, const std::optional<std::string>& selected, RowCache* cache,
                    std::vector<Section>& out);
};

// Compact elapsed time.
class RelativeDuration {
 public:
  RelativeDuration() = delete;

  // Whole minutes ("59m"), hours ("23h") or days ("2d") from since to now;
  // none under a minute, and for a since in the future.
  static std::optional<std::string> Short(TimePoint since, TimePoint now);
};

// The wire time as a point in time; unset is the Unix epoch.
TimePoint ToTimePoint(const google::protobuf::Timestamp& t);

// Lower-cased by Unicode's rules, as code points: the key of every sidebar
// sort by display text.
std::u32string SortKey(const std::string& text);

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_SIDEBAR_MODEL_H_
