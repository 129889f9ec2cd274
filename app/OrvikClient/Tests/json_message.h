// A wire message from the JSON that orvik's --json listings print, for
// tests that check what the daemon holds through orvik itself. Unknown
// fields are skipped; text that is no such JSON gives an empty message
// and a warning.
#ifndef CORVANE_ORVIKCLIENT_TESTS_JSON_MESSAGE_H_
#define CORVANE_ORVIKCLIENT_TESTS_JSON_MESSAGE_H_

#include <google/protobuf/util/json_util.h>

#include <QByteArray>
#include <QtGlobal>

namespace orvikclient_test {

template <typename Message>
Message FromJson(const QByteArray& json) {
  Message m;
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = true;
  if (!google::protobuf::util::JsonStringToMessage(json.toStdString(), &m, options).ok()) {
    qWarning("not the JSON of a message: %s", json.constData());
  }
  return m;
}

}  // namespace orvikclient_test

#endif  // CORVANE_ORVIKCLIENT_TESTS_JSON_MESSAGE_H_
