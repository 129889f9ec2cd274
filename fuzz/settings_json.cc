// The settings editor on any text. Whatever ParseTop indexes can have each
// member removed and set again, and the results index again with the edit
// in place; the ordered tree writes back to the same tree.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/internal/hooks/ordered_json.h"
#include "fuzz/fuzz_util.h"

namespace {

using namespace corvane;

// The value every set writes: an array nested in an object, so that a set has to carry more than a
// scalar, with a number given as text and a string holding "<" and a non-ASCII line separator.
const hooks::Node value =
    hooks::Node::Object({{"k", hooks::Node::Array({hooks::Node::Number("1.50"), hooks::Node::String("<\u2028>")})}});

// text indexes, holds key once, and its value reads as want.
void CheckSet(const std::string& text, const std::string& key, const hooks::Node& want) {
  auto top = hooks::ParseTop(text);
  if (!top.ok()) fuzz::Fail("set broke the text: " + text);
  auto at = top->Find(key);
  if (!at.ok() || *at < 0) fuzz::Fail("set key missing: " + text);
  const auto& m = top->members()[static_cast<size_t>(*at)];
  // val_start and val_end are a half-open byte range in src(), so the value is decoded alone,
  // whatever surrounds it.
  auto got = hooks::DecodeOrdered(top->src().substr(m.val_start, m.val_end - m.val_start));
  if (!got.ok() || !(*got == want)) fuzz::Fail("set value reads differently: " + text);
}

}  // namespace

// Tests the ordered tree and the member edits separately: text that DecodeOrdered refuses still
// goes on to ParseTop.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto node = hooks::DecodeOrdered(text);
  if (node.ok()) {
    std::string compact, indented;
    hooks::WriteCompact(compact, *node);
    hooks::WriteIndented(indented, *node, "\t");
    auto a = hooks::DecodeOrdered(compact);
    auto b = hooks::DecodeOrdered(indented);
    if (!a.ok() || !(*a == *node)) fuzz::Fail("compact form reads differently: " + compact);
    if (!b.ok() || !(*b == *node)) fuzz::Fail("indented form reads differently: " + indented);
  }

  auto top = hooks::ParseTop(text);
  if (!top.ok()) return 0;
  // Counted before any edit, because a repeated key must make Remove fail. With
  // {"a":1,"b":2,"a":3}, both passes for "a" must be refused, while removing "b" must leave two
  // members.
  std::multiset<std::string> keys;
  for (const auto& m : top->members()) keys.insert(m.key);
  for (const auto& m : top->members()) {
    bool unique = keys.count(m.key) == 1;
    auto removed = top->Remove(m.key);
    if (removed.ok() != unique) fuzz::Fail("remove of a duplicate key did not fail, or of a unique key did");
    if (!unique) continue;
    auto again = hooks::ParseTop(*removed);
    if (!again.ok()) fuzz::Fail("removal broke the text: " + *removed);
    if (*again->Find(m.key) != -1) fuzz::Fail("removed key still there: " + *removed);
    if (again->members().size() + 1 != top->members().size()) fuzz::Fail("removal took more than one member");

    // Set takes two paths: here the key is present and its value is replaced, below it is added to
    // the text it was just removed from.
    auto set_existing = top->Set(m.key, value);
    if (!set_existing.ok()) fuzz::Fail("set of a unique key failed");
    CheckSet(*set_existing, m.key, value);
    auto added = again->Set(m.key, value);
    if (!added.ok()) fuzz::Fail("adding a key failed");
    CheckSet(*added, m.key, value);
  }
  return 0;
}
