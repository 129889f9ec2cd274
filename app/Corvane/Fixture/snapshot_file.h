// ReadSnapshotFile: the fixture file of corvane-fixture and the panes
// harness, one corvane.v1.Snapshot in protobuf's JSON form.
//
//   errs::Result<v1::Snapshot> snap = ReadSnapshotFile(path);
//
// The error names the file and says why it could not be read or parsed.
#ifndef CORVANE_APP_FIXTURE_SNAPSHOT_FILE_H_
#define CORVANE_APP_FIXTURE_SNAPSHOT_FILE_H_

#include <QString>

#include "core/internal/errs/result.h"
#include "corvane/v1/event.pb.h"

namespace corvane::app {

errs::Result<corvane::v1::Snapshot> ReadSnapshotFile(const QString& path);

}  // namespace corvane::app

#endif  // CORVANE_APP_FIXTURE_SNAPSHOT_FILE_H_
