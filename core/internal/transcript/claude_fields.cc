/*
 * Reads the wanted fields of one transcript line in two ways: a strict scan over the text and a
 * fallback on the full JSON parser. The scan is a recursive descent around one cursor: Object
 * reads each key, and Member either stores the value in the caller's ClaudeFields or hands it to
 * Skip, which still checks the syntax of what it passes over. A false anywhere abandons the whole
 * scan, perhaps with some fields already filled, so the result counts only on true. Where the scan
 * and the parser could differ, the scan refuses instead of choosing.
 */
#include "core/internal/transcript/claude_fields.h"

#include <cstdint>
#include <cstring>

#include "core/internal/strfmt/utf8.h"
#include "core/internal/transcript/json_fields.h"

namespace corvane::transcript {
namespace {

// Deeper documents are left to the full parser.
constexpr int kMaxDepth = 64;

// Which object the scan is inside, and so which keys are wanted there. kOther wants none, so a
// "usage" object under an unknown key is checked but its counts are not stored.
enum class Kind { kTop, kMessage, kUsage, kSplit, kTools, kOther };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The first position from i on, eight bytes at a time, where a string's
// byte needs a look: a quote, a backslash, a control character or a byte
// over 0x7F (or the last few bytes). Long text values are most of a line.
size_t SkipPlain(std::string_view s, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  while (i + 8 <= s.size()) {
    uint64_t w;
    // memcpy because the position can have any alignment.
    memcpy(&w, s.data() + i, 8);
    // XOR turns a matching byte into zero, and (x - 1) & ~x sets the high bit of a zero byte. A
    // borrow can also mark the byte above a real match, which does no harm: the test only asks
    // whether the word holds a mark at all.
    uint64_t quote = w ^ (kOnes * '"');
    uint64_t slash = w ^ (kOnes * '\\');
    uint64_t marks = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w) | w;
    // i stays at the start of a marked word. String then looks at that one byte, steps over it if
    // it is plain, and calls again from the next.
    if ((marks & kHighs) != 0) break;
    i += 8;
  }
  return i;
}

class Scanner {
 public:
  Scanner(std::string_view s, ClaudeFields& out) : s_(s), out_(out) {}

  // White space may follow the object but not come before it. For "{}{}" the object ends at 2 of 4
  // bytes, so the last test fails.
  bool Run() {
    if (s_.empty() || s_[0] != '{') return false;
    if (!Object(Kind::kTop, 0)) return false;
    SkipSpace();
    return i_ == s_.size();
  }

 private:
  bool At(char c) const { return i_ < s_.size() && s_[i_] == c; }

  void SkipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // A string from its opening quote; body is the text between the quotes,
  // escapes undone only when there were none.
  bool String(std::string_view& body, bool& escaped) {
    // The cursor must be on the opening quote; the increment steps over it.
    size_t start = ++i_;
    bool ascii = true;
    escaped = false;
    while ((i_ = SkipPlain(s_, i_)) < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        body = s_.substr(start, i_ - start);
        ++i_;
        // UTF-8 is checked once over the whole body, and only if a byte over 0x7F was seen.
        // Escapes are ASCII and cannot upset the check.
        return ascii || strfmt::ValidUTF8(body);
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (!Escape()) return false;
        // Escape has moved past the whole sequence, so the quote in \" is not taken for the end of
        // the string.
        continue;
      }
      if (c >= 0x80) ascii = false;
      ++i_;
    }
    return false;
  }

  // One escape; surrogates are left to the full parser.
  bool Escape() {
    if (i_ + 1 >= s_.size()) return false;
    char e = s_[i_ + 1];
    if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      i_ += 2;
      return true;
    }
    if (e != 'u' || i_ + 6 > s_.size()) return false;
    unsigned cp = 0;
    for (size_t k = i_ + 2; k < i_ + 6; ++k) {
      if (!IsHex(s_[k])) return false;
      // Setting bit 0x20 turns upper case into lower: 'E' becomes 'e', which gives 4 + 10 = 14.
      // The digits 00e9 add up to 233.
      cp = cp * 16 + static_cast<unsigned>(IsDigit(s_[k]) ? s_[k] - '0' : (s_[k] | 0x20) - 'a' + 10);
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i_ += 6;
    return true;
  }

  // An integer; a fraction or an exponent is left to the full parser.
  // value is set when it has at most 18 digits.
  bool Integer(int64_t* value) {
    bool negative = At('-');
    if (negative) ++i_;
    size_t start = i_;
    // A leading zero must stand alone: for 01 the digit left over fails the test below, while 0
    // and -0 pass.
    if (At('0')) {
      ++i_;
    } else {
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    size_t digits = i_ - start;
    if (digits == 0 || (i_ < s_.size() && (IsDigit(s_[i_]) || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))) {
      return false;
    }
    // Skipped numbers may have any length, as their value is not kept.
    if (value == nullptr) return true;
    // Eighteen digits stay below 10^18 and int64 reaches past 9 * 10^18, so the loop cannot
    // overflow. With 19 digits a number may or may not fit, and the parser decides.
    if (digits > 18) return false;
    int64_t n = 0;
    for (size_t k = start; k < i_; ++k) n = n * 10 + (s_[k] - '0');
    *value = negative ? -n : n;
    return true;
  }

  // What follows the word is not looked at here: "truex" fails at the caller, which wants a comma
  // or a closing bracket next.
  bool Literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool Null() { return At('n') && Literal("null"); }

  // Passes over a value of any type with full syntax checks. Each object or array adds one to the
  // depth, which kMaxDepth bounds, and with it the recursion.
  bool Skip(int depth) {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{':
        return Object(Kind::kOther, depth + 1);
      case '[':
        return Array(depth + 1);
      case '"': {
        std::string_view body;
        bool escaped;
        return String(body, escaped);
      }
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Integer(nullptr);
    }
  }

  bool Array(int depth) {
    if (depth > kMaxDepth) return false;
    ++i_;
    SkipSpace();
    if (At(']')) {
      ++i_;
      return true;
    }
    for (;;) {
      if (!Skip(depth)) return false;
      SkipSpace();
      if (At(']')) {
        ++i_;
        return true;
      }
      if (!At(',')) return false;
      ++i_;
      // A value has to follow the comma: in [1,] Skip meets the bracket, finds no digits and
      // fails.
      SkipSpace();
    }
  }

  // Null leaves dst at the default set by ScanClaudeFields. A value with escapes is refused
  // because body still holds them undecoded.
  bool WantString(std::string& dst) {
    if (Null()) return true;
    if (!At('"')) return false;
    std::string_view body;
    bool escaped;
    if (!String(body, escaped) || escaped) return false;
    dst.assign(body);
    return true;
  }

  bool WantInt(int64_t& dst) {
    if (Null()) return true;
    if (!At('-') && !(i_ < s_.size() && IsDigit(s_[i_]))) return false;
    return Integer(&dst);
  }

  bool WantObject(Kind kind, bool& has, int depth) {
    if (Null()) return true;
    if (!At('{')) return false;
    // Set before the members are read, so {} counts as present, while null leaves has false.
    has = true;
    return Object(kind, depth + 1);
  }

  // Whether key is name, the wanted member numbered n of its object.
  static bool Is(std::string_view key, std::string_view name, int n, int* slot) {
    if (key != name) return false;
    *slot = n;
    return true;
  }

  // The member named key of an object of kind; *slot numbers the wanted
  // members of that kind (0: not wanted).
  bool Member(Kind kind, std::string_view key, int depth, int* slot) {
    *slot = 0;
    switch (kind) {
      case Kind::kTop:
        if (Is(key, "type", 1, slot)) return WantString(out_.Type);
        if (Is(key, "timestamp", 2, slot)) return WantString(out_.Timestamp);
        if (Is(key, "requestId", 3, slot)) return WantString(out_.RequestID);
        if (Is(key, "version", 4, slot)) return WantString(out_.Version);
        if (Is(key, "message", 5, slot)) return WantObject(Kind::kMessage, out_.HasMessage, depth);
        break;
      case Kind::kMessage:
        if (Is(key, "id", 1, slot)) return WantString(out_.ID);
        if (Is(key, "model", 2, slot)) return WantString(out_.Model);
        if (Is(key, "usage", 3, slot)) return WantObject(Kind::kUsage, out_.HasUsage, depth);
        break;
      case Kind::kUsage:
        if (Is(key, "input_tokens", 1, slot)) return WantInt(out_.Input);
        if (Is(key, "output_tokens", 2, slot)) return WantInt(out_.Output);
        if (Is(key, "cache_read_input_tokens", 3, slot)) return WantInt(out_.CacheRead);
        if (Is(key, "cache_creation_input_tokens", 4, slot)) return WantInt(out_.Creation);
        if (Is(key, "cache_creation", 5, slot)) return WantObject(Kind::kSplit, out_.HasSplit, depth);
        if (Is(key, "server_tool_use", 6, slot)) return WantObject(Kind::kTools, out_.HasTools, depth);
        if (Is(key, "speed", 7, slot)) return WantString(out_.Speed);
        if (Is(key, "service_tier", 8, slot)) return WantString(out_.Tier);
        if (Is(key, "inference_geo", 9, slot)) return WantString(out_.Geo);
        break;
      case Kind::kSplit:
        if (Is(key, "ephemeral_5m_input_tokens", 1, slot)) return WantInt(out_.Split5m);
        if (Is(key, "ephemeral_1h_input_tokens", 2, slot)) return WantInt(out_.Split1h);
        break;
      case Kind::kTools:
        if (Is(key, "web_search_requests", 1, slot)) return WantInt(out_.WebSearch);
        break;
      case Kind::kOther:
        break;
    }
    return Skip(depth);
  }

  bool Object(Kind kind, int depth) {
    if (depth > kMaxDepth) return false;
    ++i_;
    SkipSpace();
    if (At('}')) {
      ++i_;
      return true;
    }
    unsigned seen = 0;
    for (;;) {
      if (!At('"')) return false;
      std::string_view key;
      bool escaped;
      // A key with an escape could spell a wanted name to the parser while its raw text matches
      // none here, and the field would be lost.
      if (!String(key, escaped) || escaped) return false;
      SkipSpace();
      if (!At(':')) return false;
      ++i_;
      SkipSpace();
      int slot = 0;
      if (!Member(kind, key, depth, &slot)) return false;
      if (slot != 0) {
        // The full parser keeps the last of repeated members.
        if ((seen & (1u << slot)) != 0) return false;
        // One bit for each wanted member already met. The slots run from 1 to 9, so they fit;
        // unwanted keys have slot 0 and may repeat.
        seen |= 1u << slot;
      }
      SkipSpace();
      if (At('}')) {
        ++i_;
        return true;
      }
      if (!At(',')) return false;
      ++i_;
      SkipSpace();
    }
  }

  std::string_view s_;
  ClaudeFields& out_;
  // The next unread byte; it never passes s_.size(), which the substr in Literal relies on.
  size_t i_ = 0;
};

}  // namespace

// After false, out may hold part of the fields; ParseClaudeFields clears it before it fills it
// again.
bool ScanClaudeFields(std::string_view line, ClaudeFields& out) {
  out = ClaudeFields{};
  return Scanner(line, out).Run();
}

bool ParseClaudeFields(std::string_view line, ClaudeFields& f) {
  f = ClaudeFields{};
  auto doc = ParseJson(line);
  if (!doc || !doc->IsObject()) return false;
  const Json& o = *doc;
  const Json* message = nullptr;
  if (!GetString(o, "type", f.Type) || !GetString(o, "timestamp", f.Timestamp) ||
      !GetString(o, "requestId", f.RequestID) || !GetString(o, "version", f.Version) ||
      !GetObject(o, "message", &message)) {
    return false;
  }
  const Json* usage = nullptr;
  // message stays null when the member is absent or null, and the fields below it then keep their
  // defaults. The usage, split and tools steps work alike.
  if (message != nullptr) {
    f.HasMessage = true;
    if (!GetString(*message, "id", f.ID) || !GetString(*message, "model", f.Model) ||
        !GetObject(*message, "usage", &usage)) {
      return false;
    }
  }
  const Json* split = nullptr;
  const Json* tools = nullptr;
  if (usage != nullptr) {
    f.HasUsage = true;
    if (!GetInt(*usage, "input_tokens", f.Input) || !GetInt(*usage, "output_tokens", f.Output) ||
        !GetInt(*usage, "cache_read_input_tokens", f.CacheRead) ||
        !GetInt(*usage, "cache_creation_input_tokens", f.Creation) || !GetObject(*usage, "cache_creation", &split) ||
        !GetObject(*usage, "server_tool_use", &tools) || !GetString(*usage, "speed", f.Speed) ||
        !GetString(*usage, "service_tier", f.Tier) || !GetString(*usage, "inference_geo", f.Geo)) {
      return false;
    }
  }
  if (split != nullptr) {
    // Tells a split whose counts are zero from no split at all, since both leave 0 in the two
    // counts.
    f.HasSplit = true;
    if (!GetInt(*split, "ephemeral_5m_input_tokens", f.Split5m) ||
        !GetInt(*split, "ephemeral_1h_input_tokens", f.Split1h)) {
      return false;
    }
  }
  if (tools != nullptr) {
    f.HasTools = true;
    if (!GetInt(*tools, "web_search_requests", f.WebSearch)) return false;
  }
  return true;
}

}  // namespace corvane::transcript
