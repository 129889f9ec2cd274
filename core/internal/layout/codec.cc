// The stored form of a layout: canonical proto3 JSON on one line.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/internal/jsonx/reader.h"
#include "core/internal/layout/layout.h"
#include "core/internal/protojson/protojson.h"

namespace corvane::layout {

namespace {

// The "schema" member of a JSON object, every other member skipped; none
// when text is not one object or schema is not an unsigned 32-bit number.
std::optional<uint32_t> SchemaOnly(std::string_view text) {
  jsonx::Reader in(text);
  if (!in.Consume('{')) return std::nullopt;
  std::optional<uint32_t> schema;
  if (!in.Consume('}')) {
    do {
      std::optional<std::string> key = in.String();
      if (!key || !in.Consume(':')) return std::nullopt;
      if (*key == "schema") {
        std::optional<uint64_t> n = in.Unsigned();
        if (!n || *n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        schema = static_cast<uint32_t>(*n);
      } else if (!in.Value()) {
        return std::nullopt;
      }
    } while (in.Consume(','));
    if (!in.Consume('}')) return std::nullopt;
  }
  if (!in.AtEnd()) return std::nullopt;
  return schema;
}

// The canonical JSON of the layouts the system writes, written directly:
// the library's printer goes through the binary form and a type resolver,
// and was a third of what a change cost a workspace of a thousand tabs,
// which is stored at every change. It gives up (false) on anything the
// library might write otherwise: a text with a character it could escape,
// an unknown direction, a ratio outside plain decimal notation, a tree
// deeper than the library's nesting limit allows for sure; Encode then
// asks the library.
class PlainWriter {
 public:
  explicit PlainWriter(std::string* out) : out_(*out) {}

  bool Layout(const v1::PaneLayout& l) {
    Object o(out_);
    if (l.schema() != 0) o.Key("schema") += std::to_string(l.schema());
    if (l.has_root() && !Node(o.Key("root"), l.root(), 0)) return false;
    if (!l.zoomed_path().empty()) {
      std::string& out = o.Key("zoomedPath");
      out += '[';
      for (int i = 0; i < l.zoomed_path_size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(l.zoomed_path(i));
      }
      out += ']';
    }
    return String(o, "focusedPane", l.focused_pane());
  }

 private:
  static constexpr int kMaxDepth = 20;

  // One JSON object, open while it lives; Key writes the separator.
  class Object {
   public:
    explicit Object(std::string& out) : out_(out) { out_ += '{'; }
    ~Object() { out_ += '}'; }
    std::string& Key(std::string_view name) {
      if (!first_) out_ += ',';
      first_ = false;
      out_ += '"';
      out_ += name;
      out_ += "\":";
      return out_;
    }

   private:
    std::string& out_;
    bool first_ = true;
  };

  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> ok{};
    for (int c = 0x20; c <= 0x7e; ++c) ok[c] = true;
    for (char c : {'"', '\\', '<', '>', '&', '\'', '='}) ok[static_cast<unsigned char>(c)] = false;
    return ok;
  }();

  static bool Plain(std::string_view text) {
    for (char c : text) {
      if (!kPlain[static_cast<unsigned char>(c)]) return false;
    }
    return true;
  }

  // A non-empty member; empty ones hold the default and are left out.
  static bool String(Object& o, std::string_view name, const std::string& value) {
    if (value.empty()) return true;
    if (!Plain(value)) return false;
    std::string& out = o.Key(name);
    out += '"';
    out += value;
    out += '"';
    return true;
  }

  // As the library prints a double: the shortest of 15 and 17 digits that
  // reads back the same.
  static bool Ratio(Object& o, double ratio) {
    if (ratio == 0 && !std::signbit(ratio)) return true;
    const double size = std::fabs(ratio);
    if (!(size >= 1e-4 && size < 1e15)) return false;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", ratio);
    if (std::strtod(buf, nullptr) != ratio) std::snprintf(buf, sizeof buf, "%.17g", ratio);
    o.Key("ratio") += buf;
    return true;
  }

  bool Node(std::string& out, const v1::SplitNode& n, int depth) {
    if (depth > kMaxDepth) return false;
    Object o(out);
    if (n.has_pane()) return Pane(o.Key("pane"), n.pane());
    if (!n.has_split()) return true;
    const v1::Split& s = n.split();
    Object split(o.Key("split"));
    switch (s.direction()) {
      case v1::SPLIT_DIRECTION_UNSPECIFIED:
        break;
      case v1::SPLIT_DIRECTION_HORIZONTAL:
        split.Key("direction") += "\"SPLIT_DIRECTION_HORIZONTAL\"";
        break;
      case v1::SPLIT_DIRECTION_VERTICAL:
        split.Key("direction") += "\"SPLIT_DIRECTION_VERTICAL\"";
        break;
      default:
        return false;
    }
    if (!Ratio(split, s.ratio())) return false;
    if (s.has_first() && !Node(split.Key("first"), s.first(), depth + 1)) return false;
    return !s.has_second() || Node(split.Key("second"), s.second(), depth + 1);
  }

  bool Pane(std::string& out, const v1::Pane& p) {
    Object o(out);
    if (!String(o, "id", p.id())) return false;
    if (!p.tabs().empty()) {
      std::string& tabs = o.Key("tabs");
      // A tab of two ids takes some fifty bytes: no growth tab by tab.
      tabs.reserve(tabs.size() + static_cast<size_t>(p.tabs_size()) * 64);
      tabs += '[';
      for (int i = 0; i < p.tabs_size(); ++i) {
        if (i > 0) tabs += ',';
        const v1::TabItem& t = p.tabs(i);
        Object tab(tabs);
        if (!String(tab, "id", t.id()) || !String(tab, "sessionId", t.session_id()) ||
            !String(tab, "title", t.title())) {
          return false;
        }
      }
      tabs += ']';
    }
    return String(o, "selectedTab", p.selected_tab());
  }

  std::string& out_;
};

}  // namespace

errs::Result<std::string> Encode(const v1::PaneLayout& l) {
  std::string plain;
  if (PlainWriter(&plain).Layout(l)) return plain;
  auto text = protojson::Marshal(l);
  if (!text.ok()) return errs::Wrap(text.error(), "encode layout");
  return text;
}

errs::Result<Decoded> Decode(std::string_view text) {
  Decoded out;
  if (errs::Error err = protojson::Unmarshal(text, &out.layout, {.discard_unknown = true})) {
    std::optional<uint32_t> schema = SchemaOnly(text);
    if (!schema || *schema <= kSchema) return errs::Wrap(err, "decode layout");
    out.layout.Clear();
    out.layout.set_schema(*schema);
    out.read_only = true;
    return out;
  }
  if (out.layout.schema() > kSchema) {
    out.read_only = true;
    return out;
  }
  if (errs::Error err = Validate(out.layout)) return err;
  return out;
}

}  // namespace corvane::layout
