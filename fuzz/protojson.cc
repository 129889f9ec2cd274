// Proto JSON on any text, read as one of the stored messages (the first
// byte picks which). What Unmarshal accepts marshals, in both layouts, into
// JSON that reads back to the same message.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/internal/protojson/protojson.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/forge.pb.h"
#include "corvane/v1/layout.pb.h"
#include "fuzz/fuzz_util.h"

namespace {

std::unique_ptr<google::protobuf::Message> New(uint8_t which) {
  using namespace corvane;
  switch (which % 4) {
    case 0:
      return std::make_unique<v1::WorkspaceLayout>();
    case 1:
      return std::make_unique<v1::PaneLayout>();
    case 2:
      return std::make_unique<v1::ProjectPullRequest>();
    default:
      return std::make_unique<v1::Event>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  if (size == 0) return 0;
  std::string_view json(reinterpret_cast<const char*>(data + 1), size - 1);
  auto message = New(data[0]);
  if (protojson::Unmarshal(json, message.get(), {.discard_unknown = (data[0] & 4) != 0})) return 0;

  auto once = protojson::Marshal(*message, {.emit_defaults = (data[0] & 8) != 0});
  if (!once.ok()) fuzz::Fail("a message read does not marshal: " + once.error().message());
  for (const std::string& text : {*once, protojson::Indent(*once)}) {
    auto again = New(data[0]);
    if (errs::Error err = protojson::Unmarshal(text, again.get())) {
      fuzz::Fail("marshalled JSON does not read: " + err.message() + ": " + text);
    }
    auto twice = protojson::Marshal(*again, {.emit_defaults = (data[0] & 8) != 0});
    if (!twice.ok() || *twice != *once) fuzz::Fail("message changes on a round trip: " + *once);
  }
  return 0;
}
