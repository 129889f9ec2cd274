// The application's release channel and version, fixed when it is built
// from the same build information as orvik, orvikd and orvik-session, so
// that an app and a daemon of one build never count as different versions.
//
//   launcher env: ORVIK_CHANNEL = CurrentChannel()   // "stable" unless the build says "dev"
//   Hello:        client_version = AppVersion()      // "v0.1.0"
#ifndef CORVANE_ORVIKCLIENT_BUILD_FACTS_H_
#define CORVANE_ORVIKCLIENT_BUILD_FACTS_H_

#include <string>

namespace corvane::orvikclient {

// The build's default channel (ORVIK_DEFAULT_CHANNEL, "stable" unless set).
// Unlike orvik, the app does not read ORVIK_CHANNEL: it tells orvik which
// channel to use and rejects a daemon of another one.
const std::string& CurrentChannel();

// The version with its "v", as the programs give it.
const std::string& AppVersion();

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_BUILD_FACTS_H_
