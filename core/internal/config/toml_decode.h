// Strict decoding of a TOML document over a record that already holds its
// defaults. Internal to the config package: it is the one place that sees
// toml++.
//
// The record's own code walks each table with Fields and claims the keys it
// knows; a key it does not claim is unknown. A value of the wrong type, or
// one that its text form refuses, is an error at that key's dotted path.
// The walk goes on after an error so that every unknown key is found:
//
//   Decoder d;
//   d.Fields(doc, "", [&](const std::string& key, const toml::node& v,
//                         const std::string& path) {
//     if (key != "base_branch") return false;
//     d.String(v, path, repo.BaseBranch);
//     return true;
//   });
//   if (auto err = d.Finish(file)) return err;
#ifndef CORVANE_CONFIG_TOML_DECODE_H_
#define CORVANE_CONFIG_TOML_DECODE_H_

#include "core/internal/config/toml_lib.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/result.h"

namespace corvane::config {

// The document, or its first syntax error as "line %d, column %d: ...". A
// document nested deeper than kMaxTomlDepth (toml_depth.h) is refused
// before it is parsed.
errs::Result<toml::table> ParseToml(std::string_view bytes);

// path + "." + key, with key in double quotes unless it is a bare key
// (letters, digits, "_" and "-"), so that a model named "gpt-4.1" reads
// pricing.models."gpt-4.1". An empty path gives the key alone.
std::string KeyPath(const std::string& path, std::string_view key);

class Decoder {
 public:
  using FieldFn =
      std::function<bool(const std::string& key, const toml::node& value, const std::string& path)>;

  // Calls field for every entry of the table at path, in file order; the
  // entries it returns false for are unknown keys. A value that is not a
  // table is an error.
  void Fields(const toml::node& table, const std::string& path, const FieldFn& field);

  // Values of one TOML type each; a number is an integer or a float.
  void String(const toml::node& v, const std::string& path, std::string& out);
  void Strings(const toml::node& v, const std::string& path, std::vector<std::string>& out);
  void Int(const toml::node& v, const std::string& path, int64_t& out);
  void Bool(const toml::node& v, const std::string& path, bool& out);
  void Bool(const toml::node& v, const std::string& path, std::optional<bool>& out);
  void Number(const toml::node& v, const std::string& path, std::optional<double>& out);

  // A string read through its text form: parse stores the value or returns
  // the value type's own error.
  void Text(const toml::node& v, const std::string& path,
            const std::function<errs::Error(const std::string&)>& parse);

  // Nil when the walk found nothing wrong. Otherwise, with file the path
  // used in messages: every unknown key, in file order,
  //   <file>: unknown key colour, agents.claude.args
  // or else the first error at a key
  //   <file>: port_range: want a string, got an integer
  errs::Error Finish(const std::string& file) const;

 private:
  void Fail(const std::string& path, errs::Error err, const toml::source_position& where);
  void WrongType(const toml::node& v, const std::string& path, std::string_view want);

  struct Unknown {
    std::string path;
    toml::source_position where;
  };
  std::vector<Unknown> unknown_;
  std::string failed_path_;
  errs::Error failed_;
  toml::source_position failed_where_;
};

}  // namespace corvane::config

#endif  // CORVANE_CONFIG_TOML_DECODE_H_
