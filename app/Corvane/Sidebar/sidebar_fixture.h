// Mirror states for the sidebar's tests: a snapshot built a few fields at a
// time and applied to a real DaemonState, and one line that describes the
// sections built from it.
//
//   Fixture f;
//   f.Project("p", "app");
//   f.Workspace("w1", "p").mutable_activity()->set_severity(v1::SEVERITY_WAITING);
//   QCOMPARE(Describe(SidebarModel::Sections(f.State(), {}, false, {})), "attention[w1] project:p[]");
#ifndef CORVANE_SIDEBAR_SIDEBAR_FIXTURE_H_
#define CORVANE_SIDEBAR_SIDEBAR_FIXTURE_H_

#include <string>
#include <vector>

#include "app/Corvane/Sidebar/sidebar_menus.h"
#include "app/Corvane/Sidebar/sidebar_model.h"
#include "app/Corvane/State/daemon_state.h"
#include "corvane/v1/event.pb.h"

namespace corvane::sidebar::testing {

class Fixture {
 public:
  corvane::v1::Project& Project(const std::string& id, const std::string& name, uint32_t position = 0) {
    corvane::v1::Project* p = snapshot_.add_projects();
    p->set_id(id);
    p->set_name(name);
    p->set_position(position);
    return *p;
  }
  // A worktree named after its id, created at the given second.
  corvane::v1::Workspace& Workspace(const std::string& id, const std::string& project, int64_t created = 0) {
    corvane::v1::Workspace* w = snapshot_.add_workspaces();
    w->set_id(id);
    w->set_project_id(project);
    w->set_name(id);
    w->set_kind(corvane::v1::WORKSPACE_KIND_WORKTREE);
    w->mutable_created_at()->set_seconds(created);
    return *w;
  }
  corvane::v1::Session& Session(const std::string& id, const std::string& workspace, int64_t created = 0) {
    corvane::v1::Session* s = snapshot_.add_sessions();
    s->set_id(id);
    s->set_workspace_id(workspace);
    s->set_role(corvane::v1::SESSION_ROLE_SHELL);
    s->set_status(corvane::v1::SESSION_STATUS_IDLE);
    s->mutable_created_at()->set_seconds(created);
    return *s;
  }
  // One pane with a tab per (session, title).
  void Tabs(const std::string& workspace, const std::vector<std::pair<std::string, std::string>>& tabs) {
    corvane::v1::WorkspaceLayout* l = snapshot_.add_layouts();
    l->set_workspace_id(workspace);
    l->mutable_pane_layout()->set_schema(1);
    corvane::v1::Pane* pane = l->mutable_pane_layout()->mutable_root()->mutable_pane();
    pane->set_id("pane");
    for (const auto& [session, title] : tabs) {
      corvane::v1::TabItem* tab = pane->add_tabs();
      tab->set_id("tab-" + session);
      tab->set_session_id(session);
      tab->set_title(title);
    }
  }

  // The mirror as it is, for updates of the test's own (a disconnection).
  corvane::state::DaemonState& Mirror() { return state_; }

  // For edits the builders above lack (removing entries).
  corvane::v1::Snapshot& snapshot() { return snapshot_; }

  // The one mirror of this fixture, after the snapshot as built so far
  // (applied again at each call, as the daemon's snapshot after a
  // reconnection would be).
  const corvane::state::DaemonState& State() {
    state_.Apply(corvane::orvikclient::StreamUpdate::Snapshot(snapshot_));
    return state_;
  }

 private:
  corvane::v1::Snapshot snapshot_;
  corvane::state::DaemonState state_{std::chrono::system_clock::now()};
};

// "attention[w1 w2] project:p[w3(w3/a w3/b)] project:q[]": each section's
// id (with "-" for collapsed), its rows, their children in parentheses and
// "~n" for a fold of n.
inline std::string Describe(const std::vector<Section>& sections) {
  std::string out;
  for (const Section& s : sections) {
    if (!out.empty()) out += " ";
    out += s.Id() + (s.collapsed ? "-" : "") + "[";
    for (size_t i = 0; i < s.rows.size(); ++i) {
      const Row& row = s.rows[i];
      if (i > 0) out += " ";
      out += row.id;
      if (!row.children.empty()) {
        out += "(";
        for (size_t j = 0; j < row.children.size(); ++j) out += (j > 0 ? " " : "") + row.children[j].id;
        out += ")";
      }
      if (row.folded_sessions > 0) out += "~" + std::to_string(row.folded_sessions);
    }
    out += "]";
  }
  return out;
}

// "Pin, Archive, -, Copy Path", disabled entries in brackets.
inline std::string MenuTexts(const std::vector<MenuEntry>& entries) {
  std::string out;
  for (const MenuEntry& e : entries) {
    if (!out.empty()) out += ", ";
    out += e.separator() ? "-" : (e.enabled ? e.text : "[" + e.text + "]");
  }
  return out;
}

}  // namespace corvane::sidebar::testing

#endif  // CORVANE_SIDEBAR_SIDEBAR_FIXTURE_H_
