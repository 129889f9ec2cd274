#include "core/internal/store/codec.h"

#include <nlohmann/json.hpp>

namespace corvane::store {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

template <typename J>
std::string Dump(const J& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

errs::Result<json> Parse(std::string_view text) {
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return errs::New("invalid JSON");
  return j;
}

}  // namespace

std::string EncodeStrings(const std::vector<std::string>& list) { return Dump(json(list)); }

errs::Result<std::vector<std::string>> DecodeStrings(std::string_view text) {
  auto j = Parse(text);
  if (!j.ok()) return j.error();
  std::vector<std::string> out;
  if (j->is_null()) return out;
  if (!j->is_array()) return errs::Errorf("JSON {} is not an array of strings", j->type_name());
  for (const json& item : *j) {
    if (!item.is_string()) return errs::Errorf("array holds a {}, not a string", item.type_name());
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string EncodePorts(const std::map<std::string, int64_t>& ports) {
  json j = json::object();
  for (const auto& [name, port] : ports) j[name] = port;
  return Dump(j);
}

errs::Result<std::map<std::string, int64_t>> DecodePorts(std::string_view text) {
  auto j = Parse(text);
  if (!j.ok()) return j.error();
  std::map<std::string, int64_t> out;
  if (j->is_null()) return out;
  if (!j->is_object()) return errs::Errorf("JSON {} is not an object", j->type_name());
  for (const auto& [name, port] : j->items()) {
    if (!port.is_number_integer())
      return errs::Errorf("port {} is a {}, not an integer", name, port.type_name());
    if (port.is_number_unsigned() && port.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return errs::Errorf("port {} is out of range", name);
    }
    out[name] = port.get<int64_t>();
  }
  return out;
}

std::string EncodeCredentials(const std::vector<ForgeCredential>& creds) {
  ordered_json arr = ordered_json::array();
  for (const ForgeCredential& c : creds) {
    ordered_json o = ordered_json::object();
    o["owner"] = c.Owner;
    if (!c.Ref.empty()) o["ref"] = c.Ref;
    arr.push_back(std::move(o));
  }
  return Dump(arr);
}

errs::Result<std::vector<ForgeCredential>> DecodeCredentials(std::string_view text) {
  auto j = Parse(text);
  if (!j.ok()) return j.error();
  std::vector<ForgeCredential> out;
  if (j->is_null()) return out;
  if (!j->is_array()) return errs::Errorf("JSON {} is not an array", j->type_name());
  for (const json& item : *j) {
    if (!item.is_object()) return errs::Errorf("credential is a {}, not an object", item.type_name());
    ForgeCredential c;
    for (const auto& [key, value] : item.items()) {
      std::string* field = key == "owner" ? &c.Owner : key == "ref" ? &c.Ref : nullptr;
      if (field == nullptr || value.is_null()) continue;
      if (!value.is_string())
        return errs::Errorf("credential {} is a {}, not a string", key, value.type_name());
      *field = value.get<std::string>();
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace corvane::store
