// Log::Open on a file of any contents. Opening never fails on contents;
// afterwards the file ends in a line feed (or is empty), and an append gets
// a number above every number the file holds, or is refused because none
// is left.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "core/internal/eventlog/log.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  const std::string path = fuzz::ScratchDir() + "/events.jsonl";
  fuzz::WriteFile(path, data, size);
  auto log = eventlog::Log::Open(path, log::Logger());
  if (!log.ok()) fuzz::Fail("open: " + log.error().message());

  std::ifstream in(path, std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!kept.empty() && kept.back() != '\n') fuzz::Fail("the file does not end in a line feed");
  if (kept.size() > size + 1) fuzz::Fail("the file grew by more than a line feed");

  auto all = (*log)->Since(0);
  if (!all.ok()) fuzz::Fail("since: " + all.error().message());
  uint64_t highest = 0;
  for (const eventlog::Event& e : *all) highest = std::max(highest, e.Seq);

  auto appended = (*log)->Append({.Type = "fuzz"});
  if (!appended.ok()) {
    if (!errs::Is(appended.error(), eventlog::ErrExhausted) || highest != UINT64_MAX) {
      fuzz::Fail("append: " + appended.error().message());
    }
  } else if (appended->Seq <= highest) {
    fuzz::Fail("an append reused a number");
  }
  if (errs::Error err = (*log)->Close()) fuzz::Fail("close: " + err.message());
  return 0;
}
