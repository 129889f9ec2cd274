// The stored form of a layout: canonical proto3 JSON on one line.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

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

}  // namespace

errs::Result<std::string> Encode(const v1::PaneLayout& l) {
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
