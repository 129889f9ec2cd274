/*
 * Works out what the header shows for a workspace: title, project, branch and a trail of crumbs.
 * TitleOf picks the title and passes the list from CrumbsOf through Fitted; CrumbLine and
 * SpokenCrumbs each join a crumb list into one string, with marks from CiMark. Names are escaped
 * as they enter a title or crumb, so the joining functions add them unchanged.
 */
#include "app/Corvane/Window/header_title.h"

#include "app/Vitrel/Core/visible_text.h"

namespace corvane::window {

namespace v1 = corvane::v1;
using corvane::vitrel::VisibleText;

namespace {

Crumb BaseCrumb(const std::string& base) { return Crumb{VisibleText::Escape(base), std::nullopt, false, false}; }

}  // namespace

HeaderTitle TitleOf(const v1::Workspace& workspace, const std::optional<std::string>& project_name) {
  const std::string project = project_name.value_or("");
  std::string shown;
  if (workspace.kind() == v1::WORKSPACE_KIND_CHECKOUT && workspace.title().empty()) {
    // When the project's name becomes the title, the comparison below leaves out.project unset, so
    // the name is not shown twice.
    shown = project.empty() ? "checkout" : project;
  } else if (!workspace.title().empty()) {
    shown = workspace.title();
  } else {
    shown = workspace.name();
  }
  HeaderTitle out;
  out.title = VisibleText::Escape(shown);
  // Compared before escaping: two names that escape alike may differ.
  if (!project.empty() && project != shown) out.project = VisibleText::Escape(project);
  out.branch = VisibleText::Escape(workspace.branch());
  out.crumbs = Fitted(CrumbsOf(workspace), kMaxCrumbs);
  return out;
}

std::vector<Crumb> CrumbsOf(const v1::Workspace& workspace) {
  const v1::ChangeRequest* pr = workspace.has_change_request() ? &workspace.change_request() : nullptr;
  std::vector<Crumb> out;
  if (workspace.has_stack() && workspace.stack().layers_size() > 0) {
    std::string base = workspace.stack().base_branch();
    // The stack's own base branch comes first; the change request's only fills in when that is
    // empty.
    if (base.empty() && pr) base = pr->base_branch();
    if (!base.empty()) out.push_back(BaseCrumb(base));
    for (const v1::StackLayer& layer : workspace.stack().layers()) {
      std::string text = layer.number() != 0 ? "#" + std::to_string(layer.number()) : VisibleText::Escape(layer.branch());
      out.push_back(Crumb{std::move(text), layer.ci(), layer.current(), layer.needs_restack()});
    }
    return out;
  }
  // Reached only without stack layers. Number 0 counts as no change request, and the list stays
  // empty.
  if (pr && pr->number() != 0) {
    if (!pr->base_branch().empty()) out.push_back(BaseCrumb(pr->base_branch()));
    v1::CIState ci = pr->has_ci() ? pr->ci().state() : v1::CI_STATE_UNSPECIFIED;
    out.push_back(Crumb{"#" + std::to_string(pr->number()), ci, true, false});
  }
  return out;
}

std::vector<Crumb> Fitted(std::vector<Crumb> crumbs, int max_count) {
  // The first crumb, the ellipsis and one last crumb need three places, so a smaller limit returns
  // the list uncut.
  if (max_count < 3 || static_cast<int>(crumbs.size()) <= max_count) return crumbs;
  std::vector<Crumb> out;
  out.reserve(static_cast<size_t>(max_count));
  out.push_back(std::move(crumbs.front()));
  out.push_back(Crumb{kEllipsis, std::nullopt, false, false});
  // With 7 crumbs and max_count 5 this starts at 7 - 3 = 4, giving crumb 0, the ellipsis and
  // crumbs 4 to 6.
  for (size_t i = crumbs.size() - static_cast<size_t>(max_count - 2); i < crumbs.size(); ++i) {
    out.push_back(std::move(crumbs[i]));
  }
  return out;
}

// The mark brings its own leading space, so callers append it directly; an unset or unspecified
// state adds nothing.
std::string CiMark(const std::optional<v1::CIState>& ci) {
  if (!ci) return {};
  switch (*ci) {
    case v1::CI_STATE_PENDING:
      return " ●";
    case v1::CI_STATE_PASSING:
      return " ✓";
    case v1::CI_STATE_FAILING:
      return " ✗";
    default:
      return {};
  }
}

std::string CrumbLine(const std::vector<Crumb>& crumbs) {
  std::string out;
  for (size_t i = 0; i < crumbs.size(); ++i) {
    if (i > 0) out += kCrumbSeparator;
    out += crumbs[i].text + CiMark(crumbs[i].ci);
  }
  return out;
}

std::string SpokenCrumbs(const std::vector<Crumb>& crumbs) {
  std::string out = "Stack: ";
  for (size_t i = 0; i < crumbs.size(); ++i) {
    if (i > 0) out += ", ";
    out += crumbs[i].text + CiMark(crumbs[i].ci);
  }
  return out;
}

}  // namespace corvane::window
