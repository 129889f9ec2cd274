// Transcript lines through both decoders, as Read hands them over. A line
// either fails and leaves the state as it was once put back, or gives at
// most one response with non-negative counts; the state always survives
// its stored JSON form.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/internal/transcript/claude.h"
#include "core/internal/transcript/codex.h"
#include "fuzz/fuzz_util.h"

namespace {

using namespace corvane;

void Check(transcript::Decoder& dec, std::string_view data) {
  transcript::State state;
  std::vector<transcript::Response> out;
  while (!data.empty()) {
    size_t lf = data.find('\n');
    std::string_view line = data.substr(0, lf);
    data = lf == std::string_view::npos ? std::string_view() : data.substr(lf + 1);
    if (line.empty()) continue;
    size_t before = out.size();
    transcript::State saved = state;
    if (dec.Decode(line, state, out)) {
      state = saved;
      out.resize(before);
      continue;
    }
    if (out.size() > before + 1) fuzz::Fail("more than one response from a line");
    for (size_t i = before; i < out.size(); ++i) {
      const transcript::Response& r = out[i];
      if (r.Key.empty()) fuzz::Fail("response without a key");
      if (r.Input < 0 || r.Output < 0 || r.CacheRead < 0 || r.CacheWrite5m < 0 || r.CacheWrite1h < 0) {
        fuzz::Fail("negative count in " + r.Key);
      }
    }
    auto back = transcript::ParseState(transcript::FormatState(state));
    if (!back.ok() || !(*back == state)) fuzz::Fail("state does not survive its JSON form");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  transcript::ClaudeDecoder claude;
  transcript::CodexDecoder codex;
  Check(claude, text);
  Check(codex, text);
  return 0;
}
