// DecodeLine on any line. A record it reads encodes again, and the encoded
// line reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/eventlog/event.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto event = eventlog::DecodeLine(line);
  // Refusing a line is an acceptable result, so only decoded records are checked further.
  if (!event.ok()) return 0;
  auto encoded = eventlog::EncodeLine(*event);
  // Fail aborts, so the dereferences below are reached only with a value.
  if (!encoded.ok()) fuzz::Fail("a record read does not encode: " + encoded.error().message());
  auto again = eventlog::DecodeLine(*encoded);
  if (!again.ok()) fuzz::Fail("an encoded record does not read: " + *encoded);
  // Compares encodings, not the input, which may spell the same record differently.
  auto twice = eventlog::EncodeLine(*again);
  if (!twice.ok() || *twice != *encoded) fuzz::Fail("record changes on a round trip: " + *encoded);
  // Equal encodings can't show a value lost in the first one: Seq 7 written as 0 would match both
  // times, but differs from event here.
  if (again->Seq != event->Seq || again->Time != event->Time || again->Type != event->Type ||
      again->Project != event->Project || again->Workspace != event->Workspace ||
      again->Session != event->Session) {
    fuzz::Fail("fields change on a round trip: " + *encoded);
  }
  return 0;
}
