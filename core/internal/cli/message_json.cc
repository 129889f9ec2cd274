#include "core/internal/cli/message_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>

#include "core/internal/protojson/protojson.h"

namespace corvane::cli {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

bool Opened(const Descriptor* type) { return type->file()->package() != "google.protobuf"; }

void Complete(const Descriptor* type, Json& object);

// Orders map entries by their key's value: numbers as numbers, so that 10
// follows 9.
void SortEntries(const FieldDescriptor* key, std::vector<Json::Member>& entries) {
  bool numeric = key->cpp_type() != FieldDescriptor::CPPTYPE_STRING && key->cpp_type() != FieldDescriptor::CPPTYPE_BOOL;
  std::stable_sort(entries.begin(), entries.end(), [numeric](const Json::Member& a, const Json::Member& b) {
    if (numeric) {
      bool a_neg = a.first.starts_with('-');
      bool b_neg = b.first.starts_with('-');
      if (a_neg != b_neg) return a_neg;
      if (a.first.size() != b.first.size())
        return a_neg ? a.first.size() > b.first.size() : a.first.size() < b.first.size();
      return a_neg ? a.first > b.first : a.first < b.first;
    }
    return a.first < b.first;
  });
}

void CompleteValue(const FieldDescriptor* field, Json& value) {
  if (field->is_map()) {
    const FieldDescriptor* key = field->message_type()->map_key();
    const FieldDescriptor* val = field->message_type()->map_value();
    for (Json::Member& entry : value.members()) {
      if (val->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && entry.second.kind() == Json::Kind::kObject &&
          Opened(val->message_type())) {
        Complete(val->message_type(), entry.second);
      }
    }
    SortEntries(key, value.members());
    return;
  }
  if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || !Opened(field->message_type())) return;
  if (field->is_repeated()) {
    for (Json& item : value.items()) {
      if (item.kind() == Json::Kind::kObject) Complete(field->message_type(), item);
    }
  } else if (value.kind() == Json::Kind::kObject) {
    Complete(field->message_type(), value);
  }
}

// Rebuilds object in schema order, adding null for each unset singular
// message field that is neither a oneof member nor optional.
void Complete(const Descriptor* type, Json& object) {
  std::vector<Json::Member> given = std::move(object.members());
  std::vector<bool> used(given.size(), false);
  std::vector<Json::Member> members;
  members.reserve(static_cast<size_t>(type->field_count()));
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    const std::string& name = field->json_name();
    auto it = std::find_if(given.begin(), given.end(), [&](const Json::Member& m) { return m.first == name; });
    if (it != given.end()) {
      used[static_cast<size_t>(it - given.begin())] = true;
      CompleteValue(field, it->second);
      members.emplace_back(name, std::move(it->second));
    } else if (!field->is_repeated() && field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
               field->containing_oneof() == nullptr) {
      // containing_oneof also covers the synthetic oneof of an optional field.
      members.emplace_back(name, Json());
    }
  }
  // Anything the schema does not name (extensions) keeps its place at the end.
  for (size_t i = 0; i < given.size(); ++i) {
    if (!used[i]) members.push_back(std::move(given[i]));
  }
  object.members() = std::move(members);
}

}  // namespace

errs::Result<Json> MessageJson(const google::protobuf::Message& message) {
  auto text = protojson::Marshal(message, {.indent = false, .emit_defaults = true});
  if (!text.ok()) return text.error();
  auto value = ParseJson(*text);
  if (!value.ok()) return value.error();
  const Descriptor* type = message.GetDescriptor();
  if (Opened(type) && value->kind() == Json::Kind::kObject) Complete(type, *value);
  return value;
}

}  // namespace corvane::cli
