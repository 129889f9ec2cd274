// Transcript lines through both decoders, as Read hands them over. A line
// either fails and leaves the state as it was once put back, or gives at
// most one response with non-negative counts; the state always survives
// its stored JSON form. A line whose start the decoder skims as of no
// account gives no response and changes nothing but the version.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/internal/transcript/claude.h"
#include "core/internal/transcript/codex.h"
#include "core/internal/transcript/json_fields.h"
#include "fuzz/fuzz_util.h"

namespace {

using namespace corvane;

// Whether the line names "type" or "version" twice at its top level: RFC
// 8259 leaves such objects to the reader, and a skim reads the first where
// the parser keeps the last.
bool RepeatsKey(std::string_view line) {
  auto doc = transcript::ParseJson(line);
  if (!doc) return false;
  int type = 0, version = 0;
  for (const auto& m : doc->members()) {
    if (m.key == "type") ++type;
    if (m.key == "version") ++version;
  }
  return type > 1 || version > 1;
}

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
    bool skimmed = false;
    for (size_t cut : {line.size() / 3, line.size() / 2, line.size() - 1}) {
      std::string version;
      skimmed = skimmed || dec.Skim(line.substr(0, cut), version);
    }
    if (dec.Decode(line, state, out)) {
      state = saved;
      out.resize(before);
      continue;
    }
    if (out.size() > before + 1) fuzz::Fail("more than one response from a line");
    if (skimmed && !RepeatsKey(line)) {
      transcript::State rest = state;
      rest.Version = saved.Version;
      if (out.size() != before || !(rest == saved)) fuzz::Fail("a skimmed line mattered past its start");
    }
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
