// The one name under which the application shows a session or a workspace.
//
// Pure rules over the wire messages' fields: no state, no locale, no
// trimming (a title of one blank is a title). Results are raw, unescaped
// texts.
//
//   tab->setText(QString::fromStdString(SessionTitle(item.title(), session)));
//   row->setText(QString::fromStdString(WorkspaceTitle(workspace)));
#ifndef CORVANE_STATE_DISPLAY_TITLE_H_
#define CORVANE_STATE_DISPLAY_TITLE_H_

#include <string>

#include "corvane/v1/session.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::state {

// The name of a session's tab: custom when not empty (the user's own title,
// shown even without a session); "session" when session is null; else its
// display_title, its title, or SessionName of it, the first not empty.
// Never empty.
std::string SessionTitle(const std::string& custom, const corvane::v1::Session* session);

// The short name of a session: its agent_kind when not empty, else "agent",
// "shell" or "server" by role, and "session" for any other role.
std::string SessionName(const corvane::v1::Session& session);

// The name of a workspace: its title when not empty; else the branch of a
// checkout when not empty; else its name (empty only when that is).
std::string WorkspaceTitle(const corvane::v1::Workspace& workspace);

}  // namespace corvane::state

#endif  // CORVANE_STATE_DISPLAY_TITLE_H_
