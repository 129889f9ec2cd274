// LogTargetFor: what to show of the daemon's log in the file manager. The
// status's log path when it has one, else the daemon log under the
// channel's folder in home (".orvik" for "stable", ".orvik-dev" for every
// other channel name) at run/orvikd.log; when that does not exist, its
// folder; when that does not exist either, home. Never fails.
//
//   LogTargetFor("", "dev", "/home/a", exists) == "/home/a/.orvik-dev/run"   // no log file yet
//
// exists is called with plain paths and must be safe on any thread.
#ifndef CORVANE_CONNECTION_LOG_TARGET_H_
#define CORVANE_CONNECTION_LOG_TARGET_H_

#include <functional>
#include <string>

namespace corvane::connection {

using PathExists = std::function<bool(const std::string& path)>;

// Whether anything (file, folder, link target) is at path.
bool PathExistsOnDisk(const std::string& path);

std::string LogTargetFor(const std::string& log_path, const std::string& channel, const std::string& home,
                         const PathExists& exists);

}  // namespace corvane::connection

#endif  // CORVANE_CONNECTION_LOG_TARGET_H_
