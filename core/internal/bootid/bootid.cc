/*
 * Reads two short /proc files and returns their trimmed contents as ids. Current and LoginSession
 * pass the kernel's paths to their From forms, which do the work. They differ on failure: the boot
 * id gives an error, the login session an empty string.
 */
#include "core/internal/bootid/bootid.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "core/internal/errs/error.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/sys/file.h"

namespace corvane::bootid {

namespace {

constexpr char kBootIDPath[] = "/proc/sys/kernel/random/boot_id";
constexpr char kSessionIDPath[] = "/proc/self/sessionid";

// The kernel's value for "no audit session".
constexpr uint64_t kNoSession = 4294967295;

// Reads a small /proc file whole; both files hold one short line.
errs::Result<std::string> ReadSmall(const std::string& path) { return sys::ReadFile(path, 4096); }

}  // namespace

errs::Result<std::string> Current() { return CurrentFrom(kBootIDPath); }

errs::Result<std::string> CurrentFrom(const std::string& path) {
  auto content = ReadSmall(path);
  if (!content.ok()) return errs::Errorf("bootid: boot session id: {}", content.error());
  std::string_view id = strfmt::TrimSpace(*content);
  if (id.empty()) {
    // Nested so that an empty file reports under the same prefix as a failed read.
    return errs::Errorf("bootid: boot session id: {}",
                        errs::Errorf("{} is empty", path));
  }
  // Copied because id is a view into content, which ends with this function.
  return std::string(id);
}

std::string LoginSession() { return LoginSessionFrom(kSessionIDPath); }

std::string LoginSessionFrom(const std::string& path) {
  auto content = ReadSmall(path);
  if (!content.ok()) return "";
  std::string_view text = strfmt::TrimSpace(*content);
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // from_chars stops after 12 in "12abc" without an error, so the end must be checked too.
  if (ec != std::errc() || end != text.data() + text.size()) return "";
  if (id == 0 || id >= kNoSession) return "";
  return std::to_string(id);
}

}  // namespace corvane::bootid
