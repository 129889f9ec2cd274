// VerificationURI and NormalizeHost on any text: the first line is the
// address a forge answered, the rest the host. An accepted address is
// https on that host, with no user information or blank, and accepting its
// own result gives it back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/internal/forgehosts/validate.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  std::string address = text.substr(0, nl);
  std::string host = nl == std::string::npos ? "" : text.substr(nl + 1);

  auto normal = forgehosts::NormalizeHost(host);
  if (normal.ok()) {
    auto again = forgehosts::NormalizeHost(*normal);
    if (!again.ok() || *again != *normal) fuzz::Fail("normalised host does not normalise to itself: " + *normal);
  }

  std::string uri = forgehosts::VerificationURI(address, host);
  if (uri.empty()) return 0;
  if (uri.rfind("https://", 0) != 0) fuzz::Fail("accepted a scheme other than https: " + uri);
  std::string authority = uri.substr(8, uri.find_first_of("/?#", 8) - 8);
  if (authority.find('@') != std::string::npos) fuzz::Fail("accepted user information: " + uri);
  for (char c : uri) {
    if (static_cast<unsigned char>(c) <= 32) fuzz::Fail("accepted a blank or control byte");
  }
  if (forgehosts::VerificationURI(uri, host) != uri) fuzz::Fail("accepted address does not accept itself: " + uri);
  return 0;
}
