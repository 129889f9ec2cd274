/*
 * Loads the whole file into memory and has protobuf parse it; a failed open or parse returns
 * early, so no half-filled snapshot gets out.
 */
#include "app/Corvane/Fixture/snapshot_file.h"

#include <google/protobuf/util/json_util.h>

#include <QFile>

namespace corvane::app {

errs::Result<corvane::v1::Snapshot> ReadSnapshotFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return errs::New((path + ": " + file.errorString()).toStdString());
  corvane::v1::Snapshot snapshot;
  // The default parse options refuse unknown fields, so a misspelt key is an error.
  auto parsed = google::protobuf::util::JsonStringToMessage(file.readAll().toStdString(), &snapshot);
  if (!parsed.ok()) return errs::New(path.toStdString() + ": " + std::string(parsed.message()));
  return snapshot;
}

}  // namespace corvane::app
