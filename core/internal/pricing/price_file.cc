/*
 * Turns model price JSON into a smaller, canonical JSON text and into a table of rates. Filter and
 * Parse both decode the text and select entries with the same test; Filter then writes the entries
 * back out, while Parse sorts each entry's prices into buckets by threshold and variant and builds
 * a model from them. An entry with bad prices costs only itself, until too few models are left and
 * the whole file is refused. Rates are held in dollars per million tokens, rounded to six
 * decimals. The built-in table goes through the same Parse, once, and is then shared.
 */
#include "core/internal/pricing/price_file.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/internal/jsonx/value.h"
#include "core/internal/strfmt/json.h"

namespace corvane::pricing {
namespace {

using Json = jsonx::Value;

enum class Base { kInput, kOutput, kCacheRead, kCacheWrite5m, kCacheWrite1h };

// (threshold in tokens, variant "", "priority" or "flex")
using Bucket = std::pair<int64_t, std::string>;
using Prices = std::map<Base, double>;

errs::Result<Json> Decode(std::string_view text) {
  auto doc = jsonx::Parse(text);
  if (!doc.ok()) return errs::Wrap(doc.error(), "price file");
  return doc;
}

// Filter and Parse share this test, so Parse also skips foreign entries in a text that was never
// filtered. The provider is written only when the result is true, and may be null when the caller
// does not need it.
bool Kept(const Json& entry, std::string* provider) {
  if (!entry.IsObject()) return false;
  const Json* p = entry.Find("litellm_provider");
  const Json* m = entry.Find("mode");
  if (p == nullptr || m == nullptr || !p->IsString() || !m->IsString()) return false;
  const std::string& prov = p->AsString();
  const std::string& mode = m->AsString();
  if ((prov != "anthropic" && prov != "openai") || (mode != "chat" && mode != "responses")) return false;
  if (provider) *provider = prov;
  return true;
}

// A fraction in the shortest digits that read back the same: as plain
// decimals from 1e-4 up to 1e15 (with ".0" when whole), else as d.ddde-XX.
void WriteFraction(std::string& out, double v) {
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back the same, in the form
  // d.ddde-XX; a point, if there is one, is thus at index 1.
  auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  if (sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits(sci.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars does not accept a leading plus sign.
  if (exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  int k = static_cast<int>(digits.size());
  // For 12.5 the digits are "125" and the exponent 1, so n = 2 and the result is "12.5". For
  // 0.00015 they are "15" and -4, so n = -3 puts three zeros after "0.". For 1.25e-06 n is -5,
  // which falls through to the exponent form.
  int n = exponent + 1;  // where the point goes, counted in digits
  if (k <= n && n <= 15) {
    out += digits + std::string(static_cast<size_t>(n - k), '0') + ".0";
  } else if (0 < n && n <= 15) {
    out += digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  } else if (-4 < n && n <= 0) {
    out += "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    int x = n - 1;
    out += x < 0 ? "e-" : "e+";
    // The exponent has at least two digits, as in "1e-07".
    if (std::abs(x) < 10) out += '0';
    out += std::to_string(std::abs(x));
  }
}

// The list as it has always been written: members sorted by name, four
// spaces a level, whole numbers as integers, others as fractions.
void WriteIndented(std::string& out, const Json& v, int level) {
  // A value never indents its own first line, since the caller has already written the indentation
  // or the member name before it. Only inner lines and the closing bracket are indented here.
  auto indent = [&out](int n) { out.append(static_cast<size_t>(4 * n), ' '); };
  switch (v.kind()) {
    case Json::Kind::kNull:
      out += "null";
      return;
    case Json::Kind::kBool:
      out += v.AsBool() ? "true" : "false";
      return;
    case Json::Kind::kString:
      strfmt::AppendMinimalJSONString(out, v.AsString());
      return;
    case Json::Kind::kNumber:
      // Integers are taken first and kept away from Double(), which cannot hold each one above
      // 2^53 exactly.
      if (auto n = v.Int()) {
        out += std::to_string(*n);
      } else if (v.IsInteger()) {
        out += v.AsString();  // above the signed range
      } else {
        WriteFraction(out, *v.Double());
      }
      return;
    case Json::Kind::kArray: {
      if (v.items().empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const Json& item : v.items()) {
        if (!first) out += ",\n";
        first = false;
        indent(level + 1);
        WriteIndented(out, item, level + 1);
      }
      out += '\n';
      indent(level);
      out += ']';
      return;
    }
    case Json::Kind::kObject: {
      auto members = v.SortedMembers();
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out += ",\n";
        first = false;
        indent(level + 1);
        strfmt::AppendMinimalJSONString(out, key);
        out += ": ";
        WriteIndented(out, *value, level + 1);
      }
      out += '\n';
      indent(level);
      out += '}';
      return;
    }
  }
}

// Splits a price member name into base, threshold and variant; false for
// names of any other form.
bool PriceName(std::string_view name, Base* base, Bucket* bucket) {
  // The order matters: the one-hour name begins with the whole five-minute name. Were the shorter
  // one tried first, "_above_1hr" would be left over, fail as a threshold, and the one-hour price
  // would be lost.
  static const std::pair<std::string_view, Base> kBases[] = {
      {"cache_creation_input_token_cost_above_1hr", Base::kCacheWrite1h},
      {"cache_creation_input_token_cost", Base::kCacheWrite5m},
      {"cache_read_input_token_cost", Base::kCacheRead},
      {"input_cost_per_token", Base::kInput},
      {"output_cost_per_token", Base::kOutput},
  };
  std::string_view rest;
  bool found = false;
  for (const auto& [prefix, b] : kBases) {
    if (name.substr(0, prefix.size()) == prefix) {
      *base = b;
      rest = name.substr(prefix.size());
      found = true;
      break;
    }
  }
  if (!found) return false;
  // A false return from here on can leave both outputs partly set, so callers may use them only
  // after true.
  bucket->second.clear();
  // The variant comes last in a name, so it is cut off before the threshold is read:
  // "_above_272k_tokens_priority" leaves "_above_272k_tokens".
  for (std::string_view variant : {"_priority", "_flex"}) {
    if (rest.size() >= variant.size() && rest.substr(rest.size() - variant.size()) == variant) {
      bucket->second = std::string(variant.substr(1));
      rest.remove_suffix(variant.size());
      break;
    }
  }
  bucket->first = 0;
  if (rest.empty()) return true;
  constexpr std::string_view kAbove = "_above_", kUnit = "k_tokens";
  // The length test demands at least one character between the two parts and keeps the subtraction
  // below from wrapping. "_above_1m_tokens" fails on its unit.
  if (rest.size() <= kAbove.size() + kUnit.size() || rest.substr(0, kAbove.size()) != kAbove ||
      rest.substr(rest.size() - kUnit.size()) != kUnit) {
    return false;
  }
  std::string_view digits = rest.substr(kAbove.size(), rest.size() - kAbove.size() - kUnit.size());
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    // Checked after each digit, so neither the next n * 10 nor the final n * 1000 can overflow 64
    // bits.
    if (n > std::numeric_limits<int32_t>::max()) return false;
  }
  // Zero is refused because threshold 0 stands for the prices without a threshold.
  if (n <= 0) return false;
  bucket->first = n * 1000;
  return true;
}

// Removes binary noise from scaling: 0.1 * 3 gives 0.30000000000000004, which becomes 0.3.
double Round6(double v) { return std::round(v * 1e6) / 1e6; }

// A rate or multiplier: finite, 0 to 1000, rounded to six decimals.
std::optional<double> Valid(const Json& v, double scale) {
  if (!v.IsNumber()) return std::nullopt;
  // Prices per token come with scale 1e6, so 3e-06 becomes 3, while 0.002 becomes 2000 and is
  // refused. Multipliers and per-query costs use scale 1.
  double x = *v.Double() * scale;
  if (!std::isfinite(x) || x < 0 || x > 1000) return std::nullopt;
  return Round6(x);
}

// Input and output prices are required; cache prices fall back to values derived from input. For
// Anthropic an input of 3 gives 0.3 for reads, 3.75 for five-minute writes and 6 for one-hour
// writes; otherwise each equals the input price.
std::optional<Rates> MakeRates(const Prices& p, bool anthropic) {
  auto in = p.find(Base::kInput);
  auto out = p.find(Base::kOutput);
  if (in == p.end() || out == p.end()) return std::nullopt;
  Rates r;
  r.Input = in->second;
  r.Output = out->second;
  if (anthropic) {
    r.CacheRead = Round6(0.1 * r.Input);
    r.CacheWrite5m = Round6(1.25 * r.Input);
    r.CacheWrite1h = Round6(2 * r.Input);
  } else {
    r.CacheRead = r.CacheWrite5m = r.Input;
  }
  if (auto it = p.find(Base::kCacheRead); it != p.end()) r.CacheRead = it->second;
  if (auto it = p.find(Base::kCacheWrite5m); it != p.end()) r.CacheWrite5m = it->second;
  // Must follow the five-minute override, so that a given write price also becomes the one-hour
  // price, and precede the one-hour override, which has the last word.
  if (!anthropic) r.CacheWrite1h = r.CacheWrite5m;
  if (auto it = p.find(Base::kCacheWrite1h); it != p.end()) r.CacheWrite1h = it->second;
  return r;
}

std::optional<Rates> RatesOf(const std::map<Bucket, Prices>& buckets, const Bucket& b, bool anthropic) {
  auto it = buckets.find(b);
  if (it == buckets.end()) return std::nullopt;
  return MakeRates(it->second, anthropic);
}

std::optional<Model> ParseModel(const Json& entry, bool anthropic) {
  std::map<Bucket, Prices> buckets;
  for (const auto& [name, member] : entry.SortedMembers()) {
    const Json& value = *member;
    Base base;
    Bucket bucket;
    // Nulls and unknown names are passed over before the range check, so only a recognised price
    // name can reject the model here.
    if (value.IsNull() || !PriceName(name, &base, &bucket)) continue;
    auto rate = Valid(value, 1e6);
    if (!rate) return std::nullopt;
    buckets[bucket][base] = *rate;
  }
  Model m;
  auto rates = RatesOf(buckets, {0, ""}, anthropic);
  if (!rates) return std::nullopt;
  static_cast<Rates&>(m) = *rates;
  m.Priority = RatesOf(buckets, {0, "priority"}, anthropic);
  m.Flex = RatesOf(buckets, {0, "flex"}, anthropic);
  // A tier exists only if its threshold has plain input and output prices; priority or flex prices
  // alone create none. The map's order leaves Tiers sorted by threshold.
  for (const auto& [bucket, prices] : buckets) {  // ascending by threshold
    if (bucket.first <= 0 || !bucket.second.empty()) continue;
    auto tier_rates = MakeRates(prices, anthropic);
    if (!tier_rates) continue;
    m.Tiers.push_back({bucket.first, *tier_rates, RatesOf(buckets, {bucket.first, "priority"}, anthropic),
                       RatesOf(buckets, {bucket.first, "flex"}, anthropic)});
  }
  if (const Json* it = entry.Get("provider_specific_entry")) {
    if (!it->IsObject()) return std::nullopt;
    for (const auto& [name, member] : it->SortedMembers()) {
      const Json& value = *member;
      if (value.IsNull()) continue;
      // Text under a name other than "fast" is ignored as a remark, but a number out of range
      // rejects the model under any name.
      if (!value.IsNumber()) {
        if (name == "fast") return std::nullopt;
        continue;
      }
      auto x = Valid(value, 1);
      if (!x) return std::nullopt;
      if (name == "fast") {
        m.Fast = *x;
      } else {
        m.Geo[std::string(name)] = *x;
      }
    }
  }
  if (const Json* it = entry.Get("search_context_cost_per_query")) {
    if (!it->IsObject()) return std::nullopt;
    if (const Json* medium = it->Get("search_context_size_medium")) {
      auto x = Valid(*medium, 1);
      if (!x) return std::nullopt;
      m.WebSearch = *x;
    }
  }
  return m;
}

}  // namespace

errs::Result<std::string> Filter(std::string_view raw) {
  auto doc = Decode(raw);
  if (!doc.ok()) return doc.error();
  if (doc->IsNull()) return errs::New("price file: not a JSON object");
  if (!doc->IsObject()) return errs::New("price file: expected a JSON object");
  std::string out = "{";
  for (const auto& [name, entry] : doc->SortedMembers()) {
    if (!Kept(*entry, nullptr)) continue;
    // A length of 1 means only the opening brace has been written, so this is the first entry and
    // takes no comma. If nothing is kept, the text ends as "{}" and a line feed.
    out += out.size() == 1 ? "\n    " : ",\n    ";
    strfmt::AppendMinimalJSONString(out, name);
    out += ": ";
    WriteIndented(out, *entry, 1);
  }
  out += out.size() == 1 ? "}\n" : "\n}\n";
  return out;
}

errs::Result<Table> Parse(std::string_view filtered) {
  auto doc = Decode(filtered);
  if (!doc.ok()) return doc.error();
  if (!doc->IsObject()) return errs::New("price file: expected a JSON object");
  Table t;
  int anthropic = 0, openai = 0;
  auto entries = doc->SortedMembers();  // ascending byte order
  for (const auto& [name, entry] : entries) {
    std::string provider;
    if (!Kept(*entry, &provider)) continue;
    std::string key(name);
    std::string prefix = provider + "/";
    // "anthropic/claude-x" is stored as "claude-x", unless the file also has a member of that bare
    // name, which then takes precedence. The check looks at the names in the file, not at the
    // models parsed so far.
    if (key.substr(0, prefix.size()) == prefix) {
      std::string bare = key.substr(prefix.size());
      if (entries.contains(bare)) continue;
      key = bare;
    }
    auto model = ParseModel(*entry, provider == "anthropic");
    if (!model) continue;
    t.Models[key] = std::move(*model);
    (provider == "anthropic" ? anthropic : openai)++;
  }
  // Only entries that gave a model were counted, so a file full of unusable prices is refused too.
  if (anthropic < 3 || openai < 3) {
    return errs::Errorf("price file looks incomplete: {} Anthropic and {} OpenAI models", anthropic, openai);
  }
  return t;
}

const Table& Builtin() {
  // Initialised once even when several threads call at the same time, and never deleted, so the
  // reference stays valid until the program ends.
  static const Table* table = [] {
    auto t = Parse(BuiltinFile());
    return new Table(t.ok() ? std::move(*t) : Table{});
  }();
  return *table;
}

}  // namespace corvane::pricing
