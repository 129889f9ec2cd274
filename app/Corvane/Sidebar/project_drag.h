// The payload of a project header dragged to a new place: a JSON object
// whose one member "id" holds the project's id, under a MIME type of the
// application's own.
//
//   mime->setData(kProjectMimeType, ProjectDragPayload(project.id()));
//   if (auto id = ProjectDragId(mime->data(kProjectMimeType).toStdString())) actions.DropProject(*id, before);
#ifndef CORVANE_SIDEBAR_PROJECT_DRAG_H_
#define CORVANE_SIDEBAR_PROJECT_DRAG_H_

#include <QByteArray>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::sidebar {

inline constexpr char kProjectMimeType[] = "application/x-io.mirelot.corvane.project";

QByteArray ProjectDragPayload(const std::string& id);

// The id of a payload; none unless it is an object whose "id" is a
// non-empty string. Other members are ignored.
std::optional<std::string> ProjectDragId(std::string_view payload);

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_PROJECT_DRAG_H_
