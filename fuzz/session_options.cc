// orvik-session's command line from any bytes (arguments split at NUL):
// what it accepts holds the checks it promises.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cmd/orvik-session/options.h"
#include "core/internal/ids/ids.h"
#include "core/internal/session/stream/payload.h"
#include "fuzz/fuzz_util.h"

// Turns the input into an argument list, parses it once and tests the outcome. A refusal ends the
// run but must carry a message; accepted options have their id, command, run directory, size,
// start delay and label keys tested in turn.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  // One empty argument exists from the start, so back() is valid at the first byte and n NULs give
  // n + 1 arguments: "a\0\0b" becomes "a", "", "b".
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  auto o = sessioncmd::ParseOptions(args, "/run/default", nullptr);
  if (!o.ok()) {
    if (o.error().message().empty()) fuzz::Fail("an error without a text");
    return 0;
  }
  if (!ids::Valid(o->id)) fuzz::Fail("accepted an invalid id: " + o->id);
  if (o->command.empty()) fuzz::Fail("accepted no command");
  if (o->run_dir.empty()) fuzz::Fail("accepted no run directory");
  if (o->cols < 1 || o->cols > session::stream::MaxDimension || o->rows < 1 || o->rows > session::stream::MaxDimension) {
    fuzz::Fail("accepted a size out of range");
  }
  if (o->start_on_attach.count() < 0) fuzz::Fail("accepted a negative delay");
  for (const auto& [key, value] : o->labels) {
    if (key.empty() || key.find('=') != std::string::npos) fuzz::Fail("accepted a label key: " + key);
  }
  return 0;
}
