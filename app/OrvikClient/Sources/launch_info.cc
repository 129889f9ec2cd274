/*
 * Turns a command's JSON output into a LaunchInfo, stopping at the first check that fails.
 */
#include "app/OrvikClient/Sources/launch_info.h"

#include <string_view>
#include <utility>

#include "core/internal/jsonx/value.h"
#include "core/internal/strfmt/ascii.h"

namespace corvane::orvikclient {

errs::Result<LaunchInfo> DecodeLaunchInfo(const QByteArray& output) {
  std::string_view text(output.constData(), static_cast<size_t>(output.size()));
  // Blank output, such as a lone newline, gets this message here and does not reach the parser.
  if (strfmt::Trim(text, " \t\n\r").empty()) return errs::New("unexpected end of JSON input");
  auto doc = jsonx::Parse(text);
  if (!doc.ok()) return doc.error();
  if (!doc->IsObject()) return errs::New("not a JSON object");
  LaunchInfo info;
  // A key given twice counts as its last value.
  using Field = std::pair<std::string_view, std::string*>;
  // Keys are checked in this order, so {"mode": 1} reports that mode is not a text, not that
  // daemon_version is missing.
  for (auto [key, value] : {Field{"mode", &info.mode}, Field{"daemon_version", &info.daemon_version},
                            Field{"socket", &info.socket}, Field{"channel", &info.channel}}) {
    const jsonx::Value* v = doc->Find(key);
    if (v == nullptr) return errs::New("key \"" + std::string(key) + "\" missing");
    if (!v->IsString()) return errs::New("key \"" + std::string(key) + "\" is not a text");
    *value = v->AsString();
  }
  return info;
}

}  // namespace corvane::orvikclient
