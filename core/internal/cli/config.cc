// config ls | get | set | reset: the daemon's user-changeable settings, the
// same the app's settings window offers. The daemon alone checks keys and
// values, and refuses a setting that config.toml pins.

#include <memory>
#include <string>
#include <vector>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/settings_fetch.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/tree.h"
#include "core/internal/rpc/status.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/strfmt/utf8.h"
#include "corvane/v1/system.client.h"

namespace corvane::cli {

namespace {

// Builds four subcommands on two kinds of call to the daemon: one fetches the full list of
// settings, the other sends a single UpdateSettingRequest. ls prints the fetched list, and get
// fetches the same list and picks out its key on this side. set and reset differ only in the
// request fields they fill; both go through UpdateSetting, which checks the text, connects, sends
// and prints the setting the daemon answered with. Both calls use ConnectDaemon, so even a read
// may start the daemon.
std::string SourceWord(v1::SettingSource source) {
  switch (source) {
    case v1::SETTING_SOURCE_STORED:
      return "stored";
    case v1::SETTING_SOURCE_CONFIG_FILE:
      return "config_file";
    // Any other source, such as one a newer daemon might send, reads as "default" too; a new
    // source needs its own case to be told apart.
    default:
      return "default";
  }
}

// The one JSON shape of a setting: ls pushes it into an array, while get, set and reset print it
// alone, so a renamed field changes the output of all four.
Json SettingJSON(const v1::Setting& s) {
  return Json::Object().Add("key", s.key()).Add("value", s.value()).Add("source", SourceWord(s.source()));
}

// Only get needs this, since it searches the list itself; for set and reset an unknown key is the
// daemon's to judge.
errs::Error UnknownSetting(const std::string& key) {
  return errs::New("unknown setting " + strfmt::Quote(key) + "; orvik config ls lists them");
}

// Text in a request must be UTF-8, or the daemon cannot read it: refused
// here, before anything is sent.
errs::Error CheckUTF8(const std::string& what, const std::string& text) {
  if (strfmt::ValidUTF8(text)) return {};
  // Carries a status code although no call was made, so that rpc::Code reads this refusal like one
  // that came from the daemon.
  return rpc::Error(grpc::StatusCode::INVALID_ARGUMENT,
                    what + " is not valid UTF-8: " + strfmt::QuoteBounded(text));
}

// Both checks come before ConnectDaemon, which may start the daemon, so malformed text neither
// starts it nor opens a connection.
errs::Error UpdateSetting(const Invocation& inv, const v1::UpdateSettingRequest& req) {
  if (errs::Error err = CheckUTF8("setting key", req.key())) return err;
  if (errs::Error err = CheckUTF8("setting value", req.value())) return err;
  auto conn = ConnectDaemon(inv);
  if (!conn.ok()) return conn.error();
  CallContext c(inv.ctx);
  v1::UpdateSettingResponse resp;
  h2rpc::Status status = v1::SystemServiceClient::NewStub(*conn)->UpdateSetting(c.get(), req, &resp);
  if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "update setting");
  Printer p = PrinterFor(inv);
  // Prints the setting from the answer, not from the request: a reset request carries no value, so
  // only the daemon can tell which one applies now.
  if (p.JSON) return p.Value(SettingJSON(resp.setting()));
  return p.Line(resp.setting().key() + " = " + resp.setting().value());
}

}  // namespace

void AddConfigCommand(CommandTree& tree) {
  CLI::App* config = tree.Add(tree.root(), "config", "Read and change orvikd's settings",
                              "Settings the app also offers. A setting that config.toml sets cannot be changed "
                              "here: edit the file instead. The source column says where a value comes from: "
                              "default, stored (set with this command or the app) or config_file.");
  // config itself, with its help text, is registered by now; only its subcommands are left out
  // when the tree does not build them.
  if (!tree.Builds(config)) return;

  CLI::App* ls = tree.Add(*config, "ls", "List every setting");
  tree.SetAction(ls, [](Invocation& inv) -> errs::Error {
    auto settings = FetchSettings(inv);
    if (!settings.ok()) return settings.error();
    Printer p = PrinterFor(inv);
    if (p.JSON) {
      Json list = Json::Array();
      for (const v1::Setting& s : *settings) list.Push(SettingJSON(s));
      return p.Value(list);
    }
    std::vector<std::vector<std::string>> rows;
    for (const v1::Setting& s : *settings) rows.push_back({s.key(), s.value(), SourceWord(s.source())});
    return p.Table({"KEY", "VALUE", "SOURCE"}, rows);
  });

  CLI::App* get = tree.Add(*config, "get", "Print one setting's value");
  // CLI11 keeps a reference to this string and fills it when it parses, after this function has
  // returned. The lambda's copy of the pointer keeps the string alive until the action reads it; a
  // plain local would dangle. The other options below follow the same pattern.
  auto get_key = std::make_shared<std::string>();
  get->add_option("key", *get_key)->required();
  tree.SetAction(get, [get_key](Invocation& inv) -> errs::Error {
    auto settings = FetchSettings(inv);
    if (!settings.ok()) return settings.error();
    for (const v1::Setting& s : *settings) {
      // The key must match exactly, and the first match ends the search; UnknownSetting is reached
      // only after the whole list has been passed over.
      if (s.key() != *get_key) continue;
      Printer p = PrinterFor(inv);
      if (p.JSON) return p.Value(SettingJSON(s));
      // The value as stored: a script reading it wants it unescaped.
      return p.Line(s.value());
    }
    return UnknownSetting(*get_key);
  });

  CLI::App* set = tree.Add(*config, "set", "Change a setting");
  auto set_key = std::make_shared<std::string>();
  auto set_value = std::make_shared<std::string>();
  set->add_option("key", *set_key)->required();
  set->add_option("value", *set_value)->required();
  tree.SetAction(set, [set_key, set_value](Invocation& inv) -> errs::Error {
    v1::UpdateSettingRequest req;
    req.set_key(*set_key);
    req.set_value(*set_value);
    return UpdateSetting(inv, req);
  });

  CLI::App* reset = tree.Add(*config, "reset", "Drop a stored value so the default applies again");
  auto reset_key = std::make_shared<std::string>();
  reset->add_option("key", *reset_key)->required();
  tree.SetAction(reset, [reset_key](Invocation& inv) -> errs::Error {
    v1::UpdateSettingRequest req;
    req.set_key(*reset_key);
    // Marks the request as a reset, with the value left unset; set does the reverse and leaves
    // this field alone.
    req.set_reset_to_default(true);
    return UpdateSetting(inv, req);
  });
}

errs::Result<std::vector<v1::Setting>> FetchSettings(const Invocation& inv) {
  auto conn = ConnectDaemon(inv);
  if (!conn.ok()) return conn.error();
  CallContext c(inv.ctx);
  v1::GetSettingsResponse resp;
  h2rpc::Status status = v1::SystemServiceClient::NewStub(*conn)->GetSettings(c.get(), v1::GetSettingsRequest(), &resp);
  if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "get settings");
  // Copies the settings out, because resp is local and ends with this call.
  return std::vector<v1::Setting>(resp.settings().begin(), resp.settings().end());
}

}  // namespace corvane::cli
