/*
 * Turns a State into compact JSON text and back. FormatState and WriteTokens append through
 * ObjectWriter to one string, leaving out empty, zero and false values. ParseState starts from a
 * default State, so a key left out on writing comes back as its default. A field added to one side
 * must be added to the other, or it is lost between reads.
 */
#include "core/internal/transcript/state.h"

#include "core/internal/strfmt/json.h"
#include "core/internal/transcript/json_fields.h"

namespace corvane::transcript {
namespace {

class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  void String(std::string_view key, std::string_view v) {
    if (!v.empty()) strfmt::AppendJSONString(Key(key), v);
  }
  void Int(std::string_view key, int64_t v) {
    if (v != 0) Key(key) += std::to_string(v);
  }
  void Bool(std::string_view key, bool v) {
    if (v) Key(key) += "true";
  }
  // Writes the comma, name and colon, then returns the output, to which the caller must append
  // exactly one value. The comma state belongs to this writer, so a nested writer on the same
  // string starts afresh.
  std::string& Key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    strfmt::AppendJSONString(out_, key);
    out_ += ':';
    return out_;
  }
  void Close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

void WriteTokens(std::string& out, const Tokens& t) {
  ObjectWriter w(out);
  w.Int("input", t.Input);
  w.Int("cached", t.Cached);
  w.Int("cache_write", t.CacheWrite);
  w.Int("output", t.Output);
  w.Int("reasoning", t.Reasoning);
  w.Int("total", t.Total);
  w.Close();
}

const errs::Error kBadState = errs::New("transcript state is not valid");

// A missing key succeeds and leaves out untouched; a value of another type, such as 1, fails.
bool GetBool(const Json& o, const char* key, bool& out) {
  const Json* v = Member(o, key);
  if (v == nullptr) return true;
  if (!v->IsBool()) return false;
  out = v->AsBool();
  return true;
}

}  // namespace

std::string FormatState(const State& s) {
  std::string out;
  ObjectWriter w(out);
  w.String("version", s.Version);
  w.Bool("discarding", s.Discarding);
  w.String("thread_id", s.ThreadID);
  w.String("model", s.Model);
  w.String("tier", s.Tier);
  // Tested before Key is called, since Key has already written the name. Input 10 and Total 12
  // give "total":{"input":10,"total":12}.
  if (!s.Total.IsZero()) WriteTokens(w.Key("total"), s.Total);
  w.Int("resets", s.Resets);
  w.Bool("replaying", s.Replaying);
  w.Bool("saw_records", s.SawRecords);
  w.Close();
  return out;
}

errs::Result<State> ParseState(std::string_view text) {
  auto doc = ParseJson(text);
  if (!doc || !doc->IsObject()) return kBadState;
  const Json& o = *doc;
  State s;
  bool ok = GetString(o, "version", s.Version) && GetBool(o, "discarding", s.Discarding) &&
            GetString(o, "thread_id", s.ThreadID) && GetString(o, "model", s.Model) &&
            GetString(o, "tier", s.Tier) && GetInt(o, "resets", s.Resets) &&
            GetBool(o, "replaying", s.Replaying) && GetBool(o, "saw_records", s.SawRecords);
  // A failure returns the error alone, so the partly filled s never reaches the caller.
  if (!ok) return kBadState;
  if (const Json* it = Member(o, "total")) {
    if (!it->IsObject()) return kBadState;
    Tokens& t = s.Total;
    ok = GetInt(*it, "input", t.Input) && GetInt(*it, "cached", t.Cached) &&
         GetInt(*it, "cache_write", t.CacheWrite) && GetInt(*it, "output", t.Output) &&
         GetInt(*it, "reasoning", t.Reasoning) && GetInt(*it, "total", t.Total);
    if (!ok) return kBadState;
  }
  return s;
}

}  // namespace corvane::transcript
