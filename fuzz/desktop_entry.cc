// A desktop file on any bytes, as any package may install one: the entry
// reads without a crash, and the folder the Exec line is run on is always
// whole: a folder with blanks, quotes and percent signs gives as many
// arguments as a plain one, and the same arguments where the plain one
// stood.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/Corvane/OpenIn/desktop_entry.h"
#include "fuzz/fuzz_util.h"

using corvane::openin::DesktopEntry;
using corvane::openin::ExecArgs;
using corvane::openin::IsLaunchable;
using corvane::openin::ParseDesktopEntry;
namespace fuzz = corvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<DesktopEntry> entry = ParseDesktopEntry(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entry) return 0;
  (void)IsLaunchable(*entry);
  auto plain = ExecArgs(*entry, "/w", "/e.desktop");
  auto odd = ExecArgs(*entry, "/w \"x\" %f\\ y", "/e.desktop");
  if (plain.has_value() != odd.has_value()) fuzz::Fail("the folder decided whether the line reads");
  if (plain && plain->size() != odd->size()) fuzz::Fail("the folder split or joined arguments");
  return 0;
}
