// Install, uninstall and the installed state on any settings file, and the
// Codex trust check with any config.toml (the bytes after the first NUL).
// An install is complete and stable, an uninstall leaves no managed entry,
// and a refused file is never half edited.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/hooks/codex_trust.h"
#include "core/internal/hooks/managed.h"
#include "fuzz/fuzz_util.h"

namespace {

using namespace corvane;

constexpr std::string_view kExe = "/opt/my tools/orvik's";

template <typename Install, typename Uninstall, typename Installed>
void Check(std::string_view text, Install install, Uninstall uninstall, Installed installed) {
  auto in = install(text, kExe);
  if (in.ok()) {
    auto state = installed(*in);
    if (!state.complete || state.executable != kExe) fuzz::Fail("install is not complete: " + *in);
    auto again = install(*in, kExe);
    if (!again.ok() || *again != *in) fuzz::Fail("a second install changed the file: " + *in);
    auto out = uninstall(*in);
    if (!out.ok()) fuzz::Fail("uninstall of an install failed: " + out.error().message());
    if (installed(*out).complete || !installed(*out).executable.empty()) {
      fuzz::Fail("managed entries left after uninstall: " + *out);
    }
  }
  auto out = uninstall(text);
  if (out.ok() && installed(*out).complete) fuzz::Fail("uninstall left a complete install");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string_view text = input.substr(0, nul);
  std::string_view config = nul == std::string_view::npos ? "" : input.substr(nul + 1);
  Check(text, hooks::InstallClaude, hooks::UninstallClaude, hooks::ClaudeInstalled);
  Check(text, hooks::InstallCodex, hooks::UninstallCodex, hooks::CodexInstalled);
  (void)hooks::CodexTrust("/h/hooks.json", text, config);
  return 0;
}
