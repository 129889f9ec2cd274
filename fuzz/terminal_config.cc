// The terminal's configuration lines on any bytes. The input holds up to
// three files cut at NUL bytes: "/main", "/inc/a" and "/inc/b", served from
// memory, so includes, loops and theme files all happen without a disk.
// Whatever the files say, the application's final lines must still win,
// every diagnostic must name a line of its file, and every binding must read
// back from its own text.
#include "app/Vitrel/Core/terminal_config.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "app/Vitrel/Core/config_layers.h"
#include "core/internal/sys/error.h"
#include "fuzz/fuzz_util.h"

namespace {

using namespace corvane::vitrel;

int Lines(std::string_view text) {
  int n = 0;
  for (size_t at = 0; at < text.size(); ++n) {
    size_t lf = text.find('\n', at);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> files;
  const char* names[] = {"/main", "/inc/a", "/inc/b"};
  for (const char* name : names) {
    size_t nul = input.find('\0');
    files[name] = std::string(input.substr(0, nul));
    input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
  }
  std::string final_lines = FinalLines({"ctrl+shift+t", "super+key_t"}, size % 2 == 0);

  ConfigReader reader({.scheme = size % 3 == 0 ? ColorScheme::kDark : ColorScheme::kLight,
                       .read = [&](const std::string& path) -> corvane::errs::Result<std::string> {
                         auto it = files.find(path);
                         if (it == files.end()) return corvane::sys::ErrNotExist;
                         return it->second;
                       },
                       .home = "/inc",
                       .theme_dir = "/inc"});
  reader.ApplyFile("/main", false);
  reader.ApplyText(final_lines, "<final>");
  TerminalConfig config = reader.Finish();
  if (!(reader.Finish() == config)) corvane::fuzz::Fail("Finish differs between calls");

  if (config.clipboard_read != ClipboardAccess::kAsk) corvane::fuzz::Fail("clipboard reads do not ask");
  if (config.clipboard_write != (size % 2 == 0 ? ClipboardAccess::kAsk : ClipboardAccess::kAllow)) {
    corvane::fuzz::Fail("clipboard writes not as the final lines say");
  }
  if (!config.command.empty() || !config.initial_command.empty() || !config.input.empty()) {
    corvane::fuzz::Fail("launch settings survive the final lines");
  }
  for (const char* t : {"ctrl+shift+t", "super+key_t", "ctrl+shift+v", "ctrl+shift+key_v", "escape"}) {
    if (config.keymap.Lookup(*Trigger::Parse(t)) != nullptr) corvane::fuzz::Fail("an unbound trigger is bound");
  }

  for (const Diagnostic& d : reader.diagnostics()) {
    if (d.text.empty()) corvane::fuzz::Fail("diagnostic without text");
    std::string_view text = d.file == "<final>" ? std::string_view(final_lines) : std::string_view();
    if (auto it = files.find(d.file); it != files.end()) text = it->second;
    if (d.line < 0 || d.line > Lines(text)) corvane::fuzz::Fail("diagnostic past the end of its file");
  }

  for (const auto& [trigger, binding] : config.keymap.bindings()) {
    auto t = Trigger::Parse(trigger.ToString());
    if (!t.ok() || !(*t == trigger)) corvane::fuzz::Fail("trigger does not read back: " + trigger.ToString());
    auto a = BindingAction::Parse(binding.action.ToString());
    if (!a.ok() || !(*a == binding.action)) corvane::fuzz::Fail("action does not read back");
  }
  return 0;
}
