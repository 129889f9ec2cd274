// ParseRemoteURL on any text: what it accepts has a lower-case host name
// (with an optional port) and owner and name segments that pass the
// segment check, and the https form of the result (with ".git", which
// parsing removes once) parses to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/forge/remote.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  auto repo = forge::ParseRemoteURL(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!repo) return 0;
  if (repo->host.empty()) fuzz::Fail("empty host");
  for (char c : repo->host) {
    if (c >= 'A' && c <= 'Z') fuzz::Fail("host not lower-cased: " + repo->host);
  }
  if (!forge::ValidSegment(repo->owner) || !forge::ValidSegment(repo->name)) fuzz::Fail("bad segment");
  auto again = forge::ParseRemoteURL("https://" + repo->host + "/" + repo->owner + "/" + repo->name + ".git");
  if (!again || *again != *repo) fuzz::Fail("https form does not parse back: " + repo->host + "/" + repo->String());
  return 0;
}
