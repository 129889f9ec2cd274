// TOML configuration on any bytes: parsed with the depth cap, and loaded
// as the user's config.toml and as a repository's .orvik/config.toml. The
// measured depth is never below the depth of what the parser built.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/internal/config/repo.h"
#include "core/internal/config/toml_decode.h"
#include "core/internal/config/toml_depth.h"
#include "core/internal/config/user.h"
#include "fuzz/fuzz_util.h"

namespace {

// The depth of the deepest node, without recursion.
size_t TreeDepth(const toml::table& root) {
  size_t deepest = 0;
  std::vector<std::pair<const toml::node*, size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    if (const toml::table* t = node->as_table()) {
      for (const auto& [key, value] : *t) todo.emplace_back(&value, depth + 1);
    } else if (const toml::array* a = node->as_array()) {
      for (const toml::node& value : *a) todo.emplace_back(&value, depth + 1);
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = config::ParseToml(text);
  if (doc.ok()) {
    size_t built = TreeDepth(*doc);
    size_t measured = config::MeasureTomlDepth(text, SIZE_MAX).depth;
    if (built > measured) {
      fuzz::Fail("depth " + std::to_string(built) + " measured as " + std::to_string(measured));
    }
    if (built > config::kMaxTomlDepth) fuzz::Fail("parsed past the depth cap");
  }

  static const std::string dir = [] {
    std::string d = fuzz::ScratchDir();
    std::filesystem::create_directories(d + "/.orvik");
    return d;
  }();
  fuzz::WriteFile(dir + "/config.toml", data, size);
  fuzz::WriteFile(dir + "/.orvik/config.toml", data, size);
  (void)config::LoadUser(dir, "/home/u/.orvik/worktrees");
  (void)config::LoadUserKeys(dir);
  (void)config::LoadRepo(dir);
  return 0;
}
