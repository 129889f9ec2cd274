#include "app/Corvane/Sidebar/project_drag.h"

#include "core/internal/jsonx/value.h"
#include "core/internal/strfmt/json.h"

namespace corvane::sidebar {

// Written byte for byte: through QString, a leading byte order mark of the
// id would be dropped.
QByteArray ProjectDragPayload(const std::string& id) {
  std::string out = "{\"id\":";
  strfmt::AppendMinimalJSONString(out, id);
  out += '}';
  return QByteArray::fromStdString(out);
}

std::optional<std::string> ProjectDragId(std::string_view payload) {
  auto doc = jsonx::Parse(payload);
  if (!doc.ok() || !doc->IsObject()) return std::nullopt;
  const jsonx::Value* id = doc->Get("id");
  if (id == nullptr || !id->IsString() || id->AsString().empty()) return std::nullopt;
  return id->AsString();
}

}  // namespace corvane::sidebar
