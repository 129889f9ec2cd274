#include "app/OrvikClient/Sources/launch_info.h"

#include <optional>
#include <string_view>

#include "core/internal/jsonx/reader.h"

namespace corvane::orvikclient {

errs::Result<LaunchInfo> DecodeLaunchInfo(const QByteArray& output) {
  std::string_view text(output.constData(), static_cast<size_t>(output.size()));
  {
    jsonx::Reader whole(text);
    if (whole.AtEnd()) return errs::New("unexpected end of JSON input");
    if (!whole.Value() || !whole.AtEnd()) return errs::New("invalid JSON");
  }
  jsonx::Reader in(text);
  if (!in.Consume('{')) return errs::New("not a JSON object");

  enum class Seen { kNo, kText, kOther };
  struct Field {
    std::string_view key;
    std::string* value;
    Seen seen = Seen::kNo;
  };
  LaunchInfo info;
  Field fields[] = {{"mode", &info.mode},
                    {"daemon_version", &info.daemon_version},
                    {"socket", &info.socket},
                    {"channel", &info.channel}};
  // The text was checked whole above, so each step here succeeds; a key
  // given twice counts as its last value.
  if (!in.Consume('}')) {
    do {
      std::optional<std::string> key = in.String();
      in.Consume(':');
      Field* field = nullptr;
      for (Field& f : fields) {
        if (key && *key == f.key) field = &f;
      }
      if (field != nullptr && in.Peek() == '"') {
        *field->value = in.String().value_or("");
        field->seen = Seen::kText;
      } else {
        if (field != nullptr) field->seen = Seen::kOther;
        in.Value();
      }
    } while (in.Consume(','));
  }
  for (const Field& f : fields) {
    if (f.seen == Seen::kNo) return errs::New("key \"" + std::string(f.key) + "\" missing");
    if (f.seen == Seen::kOther) return errs::New("key \"" + std::string(f.key) + "\" is not a text");
  }
  return info;
}

}  // namespace corvane::orvikclient
