#include "app/Corvane/Sidebar/project_drag.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "core/internal/jsonx/value.h"

namespace corvane::sidebar {

QByteArray ProjectDragPayload(const std::string& id) {
  QJsonObject object;
  object.insert(QStringLiteral("id"), QString::fromStdString(id));
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<std::string> ProjectDragId(std::string_view payload) {
  auto doc = jsonx::Parse(payload);
  if (!doc.ok() || !doc->IsObject()) return std::nullopt;
  const jsonx::Value* id = doc->Get("id");
  if (id == nullptr || !id->IsString() || id->AsString().empty()) return std::nullopt;
  return id->AsString();
}

}  // namespace corvane::sidebar
