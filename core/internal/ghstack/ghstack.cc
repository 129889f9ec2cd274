#include "core/internal/ghstack/ghstack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "core/internal/jsonx/reader.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"

namespace corvane::ghstack {
namespace {

// Reads one object, handing each member's key to member, which must
// consume the value. A null stands for an empty object.
bool Object(jsonx::Reader& in, const std::function<bool(const std::string&)>& member) {
  if (in.ConsumeNull()) return true;
  if (!in.Consume('{')) return false;
  if (in.Consume('}')) return true;
  do {
    std::optional<std::string> key = in.String();
    if (!key || !in.Consume(':') || !member(*key)) return false;
  } while (in.Consume(','));
  return in.Consume('}');
}

// Reads one array, handing each element to element. A null is empty.
bool Array(jsonx::Reader& in, const std::function<bool()>& element) {
  if (in.ConsumeNull()) return true;
  if (!in.Consume('[')) return false;
  if (in.Consume(']')) return true;
  do {
    if (!element()) return false;
  } while (in.Consume(','));
  return in.Consume(']');
}

bool Skip(jsonx::Reader& in) { return in.Value().has_value(); }

// A string member; null leaves out unchanged.
bool Text(jsonx::Reader& in, std::string& out) {
  if (in.ConsumeNull()) return true;
  std::optional<std::string> s = in.String();
  if (!s) return false;
  out = std::move(*s);
  return true;
}

// {"branch": "..."}: the branch name, other members skipped.
bool Branch(jsonx::Reader& in, std::string& out) {
  return Object(in, [&](const std::string& key) { return key == "branch" ? Text(in, out) : Skip(in); });
}

bool StackOf(jsonx::Reader& in, Stack& out) {
  return Object(in, [&](const std::string& key) {
    if (key == "trunk") return Branch(in, out.trunk);
    if (key != "branches") return Skip(in);
    out.branches.clear();
    return Array(in, [&] {
      std::string b;
      if (!Branch(in, b)) return false;
      if (!b.empty()) out.branches.push_back(std::move(b));
      return true;
    });
  });
}

}  // namespace

std::optional<std::vector<Stack>> Parse(std::string_view text) {
  jsonx::Reader in(text);
  std::vector<Stack> stacks;
  std::optional<uint64_t> version;
  bool ok = in.Peek() == '{' && Object(in, [&](const std::string& key) {
    if (key == "schemaVersion") {
      if (in.ConsumeNull()) return true;
      version = in.Unsigned();
      return version.has_value();
    }
    if (key != "stacks") return Skip(in);
    stacks.clear();
    return Array(in, [&] {
      Stack s;
      if (!StackOf(in, s)) return false;
      stacks.push_back(std::move(s));
      return true;
    });
  });
  if (!ok || !in.AtEnd() || version != 1u) return std::nullopt;
  return stacks;
}

Loaded Load(const std::string& common_dir) {
  const std::string path = common_dir + "/" + kFileName;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // O_NOFOLLOW: a link swapped in since the lstat is refused; O_NONBLOCK: a
  // fifo swapped in does not hold the open.
  sys::Fd f(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!f.valid() || fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (static_cast<uint64_t>(st.st_size) > kMaxSize) return {};
  auto text = sys::ReadAll(f.get(), kMaxSize);
  if (!text.ok()) return {};
  auto stacks = Parse(*text);
  if (!stacks) return {};
  return Loaded{.stacks = std::move(*stacks), .found = true};
}

}  // namespace corvane::ghstack
