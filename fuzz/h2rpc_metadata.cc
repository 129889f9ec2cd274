// What a server puts in the trailers a client reads: grpc-message and a
// binary header must decode without fault, and encoding undoes decoding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/h2rpc/metadata.h"
#include "fuzz/fuzz_util.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (h2rpc::PercentDecode(h2rpc::PercentEncode(in)) != in) fuzz::Fail("percent round trip");
  (void)h2rpc::PercentDecode(in);
  if (auto bytes = h2rpc::DecodeBinaryHeader(in); bytes && bytes->size() > in.size()) fuzz::Fail("base64 grew");
  (void)h2rpc::ParseTimeout(in);
  return 0;
}
