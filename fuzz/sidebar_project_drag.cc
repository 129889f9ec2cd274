// A dragged project's payload on any bytes, as another program may drop
// it: an id read from it is never empty and survives a payload written
// from it unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/Corvane/Sidebar/project_drag.h"
#include "fuzz/fuzz_util.h"

using corvane::sidebar::ProjectDragId;
using corvane::sidebar::ProjectDragPayload;
namespace fuzz = corvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::string> id = ProjectDragId(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!id) return 0;
  if (id->empty()) fuzz::Fail("empty id accepted");
  if (ProjectDragId(ProjectDragPayload(*id).toStdString()) != id) fuzz::Fail("id changed on a round trip");
  return 0;
}
