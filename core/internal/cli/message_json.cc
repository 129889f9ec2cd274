#include "core/internal/cli/message_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <time.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/internal/protojson/protojson.h"
#include "core/internal/strfmt/utf8.h"

namespace corvane::cli {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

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

// The direct walk: the same value as protobuf's printer gives after
// Complete, built from reflection without protobuf's type tables, which
// cost more than the rest of a listing command. It covers what the wire
// schema uses; nullopt sends the whole message to protobuf's printer
// (bytes, float, google.protobuf types other than Timestamp, a timestamp
// out of range, text that is not UTF-8), so that every output and every
// error stays protobuf's own.
std::optional<Json> Walk(const Message& message);

// protobuf's SimpleDtoa: the shortest of 15 or 17 significant digits that
// reads back exactly; NaN and the infinities as protobuf's strings.
Json DoubleJson(double v) {
  if (std::isnan(v)) return Json("NaN");
  if (std::isinf(v)) return Json(v > 0 ? "Infinity" : "-Infinity");
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.*g", DBL_DIG, v);
  if (std::strtod(buf, nullptr) != v) std::snprintf(buf, sizeof buf, "%.*g", DBL_DIG + 2, v);
  return Json::Number(buf);
}

// RFC 3339 in UTC with 0, 3, 6 or 9 digits of fraction, as protobuf
// writes a Timestamp.
std::optional<Json> TimestampJson(const Message& ts) {
  const Descriptor* type = ts.GetDescriptor();
  const FieldDescriptor* seconds_field = type->FindFieldByNumber(1);
  const FieldDescriptor* nanos_field = type->FindFieldByNumber(2);
  const Reflection* r = ts.GetReflection();
  int64_t seconds = r->GetInt64(ts, seconds_field);
  int32_t nanos = r->GetInt32(ts, nanos_field);
  constexpr int64_t kMin = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  if (seconds < kMin || seconds > kMax || nanos < 0 || nanos > 999999999) return std::nullopt;
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (gmtime_r(&t, &tm) == nullptr) return std::nullopt;
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string text(buf, static_cast<size_t>(n));
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03d", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06d", nanos / 1000);
    } else {
      std::snprintf(buf, sizeof buf, ".%09d", nanos);
    }
    text += buf;
  }
  text += 'Z';
  return Json(std::move(text));
}

std::optional<Json> MessageValue(const Message& m) {
  const Descriptor* type = m.GetDescriptor();
  if (Opened(type)) return Walk(m);
  if (type->full_name() == "google.protobuf.Timestamp") return TimestampJson(m);
  return std::nullopt;
}

// One value of field: element index of a repeated field, or -1.
std::optional<Json> ScalarValue(const Message& m, const FieldDescriptor* field, int index) {
  const Reflection* r = m.GetReflection();
  const bool rep = index >= 0;
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return Json(rep ? r->GetRepeatedInt32(m, field, index) : r->GetInt32(m, field));
    case FieldDescriptor::CPPTYPE_UINT32:
      return Json(rep ? r->GetRepeatedUInt32(m, field, index) : r->GetUInt32(m, field));
    case FieldDescriptor::CPPTYPE_INT64:
      return Json(std::to_string(rep ? r->GetRepeatedInt64(m, field, index) : r->GetInt64(m, field)));
    case FieldDescriptor::CPPTYPE_UINT64:
      return Json(std::to_string(rep ? r->GetRepeatedUInt64(m, field, index) : r->GetUInt64(m, field)));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return DoubleJson(rep ? r->GetRepeatedDouble(m, field, index) : r->GetDouble(m, field));
    case FieldDescriptor::CPPTYPE_BOOL:
      return Json(rep ? r->GetRepeatedBool(m, field, index) : r->GetBool(m, field));
    case FieldDescriptor::CPPTYPE_ENUM: {
      int number = rep ? r->GetRepeatedEnumValue(m, field, index) : r->GetEnumValue(m, field);
      if (const auto* value = field->enum_type()->FindValueByNumber(number)) return Json(value->name());
      return Json(number);
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      if (field->type() == FieldDescriptor::TYPE_BYTES) return std::nullopt;
      std::string s = rep ? r->GetRepeatedString(m, field, index) : r->GetString(m, field);
      if (!strfmt::ValidUTF8(s)) return std::nullopt;
      return Json(std::move(s));
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return MessageValue(rep ? r->GetRepeatedMessage(m, field, index) : r->GetMessage(m, field));
    case FieldDescriptor::CPPTYPE_FLOAT:
      return std::nullopt;
  }
  return std::nullopt;
}

// A map's entries as an object keyed by the key's text, sorted as
// protobuf's output is sorted after Complete.
std::optional<Json> MapValue(const Message& m, const FieldDescriptor* field) {
  const Reflection* r = m.GetReflection();
  const FieldDescriptor* key = field->message_type()->map_key();
  const FieldDescriptor* val = field->message_type()->map_value();
  std::vector<Json::Member> entries;
  const int n = r->FieldSize(m, field);
  entries.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const Message& entry = r->GetRepeatedMessage(m, field, i);
    std::optional<Json> k = ScalarValue(entry, key, -1);
    if (!k) return std::nullopt;
    std::string name = k->kind() == Json::Kind::kBool ? (k->boolean() ? "true" : "false") : k->text();
    std::optional<Json> v = ScalarValue(entry, val, -1);
    if (!v) return std::nullopt;
    entries.emplace_back(std::move(name), std::move(*v));
  }
  SortEntries(key, entries);
  return Json::Object(std::move(entries));
}

std::optional<Json> Walk(const Message& m) {
  const Descriptor* type = m.GetDescriptor();
  const Reflection* r = m.GetReflection();
  std::vector<Json::Member> members;
  members.reserve(static_cast<size_t>(type->field_count()));
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    std::optional<Json> value;
    if (field->is_map()) {
      value = MapValue(m, field);
    } else if (field->is_repeated()) {
      Json items = Json::Array();
      const int n = r->FieldSize(m, field);
      items.items().reserve(static_cast<size_t>(n));
      for (int j = 0; j < n; ++j) {
        std::optional<Json> item = ScalarValue(m, field, j);
        if (!item) return std::nullopt;
        items.items().push_back(std::move(*item));
      }
      value = std::move(items);
    } else if (field->containing_oneof() != nullptr) {
      // Real and synthetic (optional) oneofs: shown only when set.
      if (!r->HasField(m, field)) continue;
      value = ScalarValue(m, field, -1);
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !r->HasField(m, field)) {
      value = Json();
    } else {
      value = ScalarValue(m, field, -1);
    }
    if (!value) return std::nullopt;
    members.emplace_back(field->json_name(), std::move(*value));
  }
  return Json::Object(std::move(members));
}

}  // namespace

errs::Result<Json> MessageJson(const google::protobuf::Message& message) {
  if (Opened(message.GetDescriptor())) {
    if (std::optional<Json> value = Walk(message)) return std::move(*value);
  }
  return MessageJsonViaProtobuf(message);
}

errs::Result<Json> MessageJsonViaProtobuf(const google::protobuf::Message& message) {
  auto text = protojson::Marshal(message, {.indent = false, .emit_defaults = true});
  if (!text.ok()) return text.error();
  auto value = ParseJson(*text);
  if (!value.ok()) return value.error();
  const Descriptor* type = message.GetDescriptor();
  if (Opened(type) && value->kind() == Json::Kind::kObject) Complete(type, *value);
  return value;
}

}  // namespace corvane::cli
