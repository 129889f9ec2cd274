#include "app/OrvikClient/Sources/launch_info.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace corvane::orvikclient {

errs::Result<LaunchInfo> DecodeLaunchInfo(const QByteArray& output) {
  QJsonParseError parse_error;
  QJsonDocument doc = QJsonDocument::fromJson(output, &parse_error);
  if (parse_error.error != QJsonParseError::NoError) {
    return errs::New(parse_error.errorString().toStdString() + " at offset " + std::to_string(parse_error.offset));
  }
  if (!doc.isObject()) return errs::New("not a JSON object");
  QJsonObject object = doc.object();
  LaunchInfo info;
  struct Field {
    const char* key;
    std::string* value;
  };
  for (const Field& field : {Field{"mode", &info.mode}, Field{"daemon_version", &info.daemon_version},
                             Field{"socket", &info.socket}, Field{"channel", &info.channel}}) {
    auto it = object.constFind(QLatin1String(field.key));
    if (it == object.constEnd()) return errs::New(std::string("key \"") + field.key + "\" missing");
    if (!it->isString()) return errs::New(std::string("key \"") + field.key + "\" is not a text");
    *field.value = it->toString().toStdString();
  }
  return info;
}

}  // namespace corvane::orvikclient
