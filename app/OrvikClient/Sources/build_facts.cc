/*
 * Copies two build-information constants into strings on first use, so callers share the same two
 * objects by reference.
 */
#include "app/OrvikClient/Sources/build_facts.h"

#include "core/internal/buildinfo/buildinfo.h"

namespace corvane::orvikclient {

const std::string& CurrentChannel() {
  static const std::string channel(buildinfo::kDefaultChannel);
  return channel;
}

const std::string& AppVersion() {
  static const std::string version(buildinfo::kVersion);
  return version;
}

}  // namespace corvane::orvikclient
