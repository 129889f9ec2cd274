// HeaderTitle: what the window's header says about the selected workspace,
// its title, its project, its branch and the breadcrumb of its pull-request
// stack, with the rules that pick each. Every text in it has already passed
// through VisibleText, so views show it as plain text and nothing more.
//
//   HeaderTitle t = TitleOf(workspace, project_name);
//   title_label->setText(QString::fromStdString(t.title));
//   crumbs->setAccessibleName(QString::fromStdString(SpokenCrumbs(t.crumbs)));
//
// Pure functions over the wire messages; the toolbar compares the title it
// last laid out with a new one to decide whether to measure again.
#ifndef CORVANE_WINDOW_HEADER_TITLE_H_
#define CORVANE_WINDOW_HEADER_TITLE_H_

#include <optional>
#include <string>
#include <vector>

#include "corvane/v1/workspace.pb.h"

namespace corvane::window {

// One step of the breadcrumb: the base branch, a layer or the pull request.
struct Crumb {
  std::string text;
  std::optional<corvane::v1::CIState> ci;  // none: no CI at this step
  bool current = false;                   // the pull request of this workspace
  bool restack = false;                   // the layer needs a restack

  bool operator==(const Crumb&) const = default;
};

struct HeaderTitle {
  std::string title;
  std::optional<std::string> project;  // none when empty or the same as the title
  std::string branch;                  // may be empty
  std::vector<Crumb> crumbs;           // at most kMaxCrumbs

  bool operator==(const HeaderTitle&) const = default;
};

inline constexpr int kMaxCrumbs = 5;
// The crumb that stands for the layers left out.
inline constexpr char kEllipsis[] = "…";
// Between two crumbs.
inline constexpr char kCrumbSeparator[] = " › ";

// The header of workspace, whose project is named project_name (none: the
// project is unknown). A checkout without a title is named after its
// project, else "checkout"; otherwise the title, else the name.
HeaderTitle TitleOf(const corvane::v1::Workspace& workspace, const std::optional<std::string>& project_name);

// The stack's base and layers ("#12" by number, else the branch), or the
// base and the pull request alone; empty without either. Not fitted.
std::vector<Crumb> CrumbsOf(const corvane::v1::Workspace& workspace);

// At most max_count crumbs: the first, kEllipsis and the last max_count - 2.
// Unchanged when they fit or max_count is below 3.
std::vector<Crumb> Fitted(std::vector<Crumb> crumbs, int max_count);

// The mark after a crumb's text: " ●" pending, " ✓" passing, " ✗" failing;
// empty for none, unspecified, none and values this client lacks.
std::string CiMark(const std::optional<corvane::v1::CIState>& ci);

// The crumbs in one line, joined by kCrumbSeparator, each with its mark.
std::string CrumbLine(const std::vector<Crumb>& crumbs);

// The crumbs as accessibility reads them: "Stack: main, #12 ✓, #13 ●".
std::string SpokenCrumbs(const std::vector<Crumb>& crumbs);

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_HEADER_TITLE_H_
