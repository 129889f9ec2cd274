/*
 * Turns free text into slugs, draws random ones and checks names against fixed rules. Text goes
 * through one decode loop that lowers, folds and joins pieces, then a cut to the slug limit; a
 * pull request's branch takes the same route and is cut again once its prefix is on. Random slugs
 * pair words from two tables and ask the caller's predicate whether a name is taken. Shared state
 * is a fold table built once and a generator per thread, while the project-name check reads the
 * store.
 */
#include "core/internal/workspace/names.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include <array>
#include <initializer_list>
#include <random>
#include <unordered_map>

#include "core/internal/strfmt/quote.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/workspace/errors.h"
#include "core/internal/workspace/manager.h"
#include "core/internal/workspace/state.h"

namespace corvane::workspace {

namespace {

constexpr size_t kSlugMax = 64;
constexpr size_t kNameMax = 255;
constexpr int kPlainDraws = 32;
// Numbering starts at 2, so the fallback in RandomSlug asks about at most 10000 numbered names.
constexpr int kLastNumber = 10001;

// Accented lower-case Latin letters by the ASCII text they fold to.
struct FoldRow {
  std::string_view ascii;
  std::initializer_list<char32_t> letters;
};

// Built on the first call and never freed, so the reference holds until the process ends and no
// destructor can run while another thread still reads it. The language runs the static's
// initialisation once even when first calls coincide. The keys are lower-case letters, so a caller
// must lower a character before looking it up.
const std::unordered_map<char32_t, std::string_view>& LatinFold() {
  static const auto* fold = [] {
    static const FoldRow kRows[] = {
        {"a", {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0x101, 0x103, 0x105}},
        {"ae", {0xE6}},
        {"c", {0xE7, 0x107, 0x109, 0x10B, 0x10D}},
        {"d", {0xF0, 0x10F, 0x111}},
        {"e", {0xE8, 0xE9, 0xEA, 0xEB, 0x113, 0x115, 0x117, 0x119, 0x11B}},
        {"g", {0x11D, 0x11F, 0x121, 0x123}},
        {"h", {0x125, 0x127}},
        {"i", {0xEC, 0xED, 0xEE, 0xEF, 0x129, 0x12B, 0x12D, 0x12F, 0x131}},
        {"ij", {0x133}},
        {"j", {0x135}},
        {"k", {0x137, 0x138}},
        {"l", {0x13A, 0x13C, 0x13E, 0x140, 0x142}},
        {"n", {0xF1, 0x144, 0x146, 0x148, 0x149, 0x14B}},
        {"o", {0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8, 0x14D, 0x14F, 0x151}},
        {"oe", {0x153}},
        {"r", {0x155, 0x157, 0x159}},
        {"s", {0x15B, 0x15D, 0x15F, 0x161, 0x17F}},
        {"ss", {0xDF}},
        {"t", {0x163, 0x165, 0x167}},
        {"th", {0xFE}},
        {"u", {0xF9, 0xFA, 0xFB, 0xFC, 0x169, 0x16B, 0x16D, 0x16F, 0x171, 0x173}},
        {"w", {0x175}},
        {"y", {0xFD, 0xFF, 0x177}},
        {"z", {0x17A, 0x17C, 0x17E}},
    };
    auto* m = new std::unordered_map<char32_t, std::string_view>;
    for (const FoldRow& row : kRows) {
      for (char32_t c : row.letters) (*m)[c] = row.ascii;
    }
    return m;
  }();
  return *fold;
}

// The words here and in kAnimals are lower-case ASCII with no '-', so a draw is a slug as it
// stands: at most 6 + 1 + 7 = 14 bytes, or 20 with "-10001". A list shorter than the declared size
// would still compile and leave empty words at the end.
constexpr std::array<std::string_view, 64> kAdjectives = {
    "amber",  "brave",  "bright", "brisk",  "calm",   "cheery", "clever", "cosmic", "crisp",  "dapper", "eager",
    "early",  "fancy",  "fluffy", "gentle", "giant",  "golden", "happy",  "honest", "humble", "jolly",  "keen",
    "kind",   "lively", "lucky",  "mellow", "merry",  "mighty", "misty",  "modest", "nimble", "noble",  "plain",
    "polite", "proud",  "quick",  "quiet",  "rapid",  "ready",  "rustic", "shiny",  "silent", "silver", "simple",
    "sleek",  "smart",  "snowy",  "solid",  "speedy", "spry",   "steady", "sturdy", "sunny",  "swift",  "tidy",
    "tiny",   "vivid",  "warm",   "wild",   "wise",   "witty",  "young",  "zesty",  "lunar",
};

// 64 adjectives by 64 animals give 4096 plain names.
constexpr std::array<std::string_view, 64> kAnimals = {
    "otter",  "heron",   "falcon", "badger", "beaver", "bison",  "camel",  "cobra",  "condor", "coyote", "crane",
    "dingo",  "dolphin", "eagle",  "ferret", "finch",  "gecko",  "gibbon", "goose",  "hare",   "hawk",   "ibis",
    "jackal", "kiwi",    "koala",  "lemur",  "lynx",   "magpie", "marmot", "moose",  "newt",   "ocelot", "osprey",
    "owl",    "panda",   "parrot", "pigeon", "puffin", "quail",  "rabbit", "raven",  "salmon", "seal",   "sparrow",
    "squid",  "stork",   "swan",   "tapir",  "tiger",  "toucan", "trout",  "turtle", "walrus", "weasel", "whale",
    "wombat", "yak",     "zebra",  "mole",   "lark",   "robin",  "wren",   "bat",    "fox",
};

bool LowerAlnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The first max bytes of s without the '-' left at the cut.
void Cut(std::string& s, size_t max) {
  // Text that fits is left alone, even with a '-' at its end. Callers pass ASCII, so a cut by
  // bytes cannot split a character: 63 letters and "-yz" become 64 bytes ending in '-', and the
  // loop below brings that down to 63.
  if (s.size() <= max) return;
  s.resize(max);
  while (!s.empty() && s.back() == '-') s.pop_back();
}

// One generator per thread, each seeded from the system's entropy, so
// concurrent draws need no lock.
std::string Draw() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  // Both bounds of the distribution are inclusive, hence the minus one.
  std::uniform_int_distribution<size_t> adjective(0, kAdjectives.size() - 1);
  std::uniform_int_distribution<size_t> animal(0, kAnimals.size() - 1);
  std::string name(kAdjectives[adjective(gen)]);
  name += '-';
  name += kAnimals[animal(gen)];
  return name;
}

}  // namespace

bool IsSlug(std::string_view s) {
  // front() and back() below are undefined on an empty string, so this test has to come first.
  if (s.empty() || s.size() > kSlugMax) return false;
  for (char c : s) {
    if (!LowerAlnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return s.front() != '-' && s.back() != '-';
}

bool IsObjectName(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string NormalizeName(std::string_view text) {
  const auto& fold = LatinFold();
  std::string out;
  // A separator is noted here and written when another piece follows, so runs collapse and the end
  // gets no '-'. In "Fix: Login Bug!" the ':' and the space set the flag, 'l' writes one '-'
  // before itself, and the final '!' leaves the flag set with nothing written.
  bool pending = false;
  while (!text.empty()) {
    strfmt::DecodedRune d = strfmt::DecodeRune(text);
    text.remove_prefix(d.width);
    const char32_t c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(d.rune)));
    std::string_view piece;
    // Declared outside the branch because piece may point at it until the append below.
    char ascii = 0;
    if (LowerAlnum(c)) {
      ascii = static_cast<char>(c);
      piece = std::string_view(&ascii, 1);
    } else if (auto it = fold.find(c); it != fold.end()) {
      piece = it->second;
    }
    if (piece.empty()) {
      // Nothing goes in front of the first piece.
      pending = !out.empty();
      continue;
    }
    if (pending) out += '-';
    out += piece;
    pending = false;
  }
  Cut(out, kSlugMax);
  return out;
}

std::string RandomSlug(const TakenFunc& taken) {
  if (!taken) return Draw();
  for (int i = 0; i < kPlainDraws; ++i) {
    std::string name = Draw();
    if (!taken(name)) return name;
  }
  // This draw is not offered to taken by itself; the first question about it is "<base>-2".
  const std::string base = Draw();
  for (int n = 2;; ++n) {
    std::string name = fmt::format("{}-{}", base, n);
    // taken is asked before the limit is tested, so the last name is asked about too and then
    // returned whatever the answer.
    if (!taken(name) || n >= kLastNumber) return name;
  }
}

std::string PullRequestSlug(const PullRequest& pr) {
  std::string slug = fmt::format("pr-{}", pr.Number);
  std::string_view branch = pr.HeadBranch;
  if (size_t slash = branch.rfind('/'); slash != std::string_view::npos) branch.remove_prefix(slash + 1);
  // NormalizeName has already cut the tail to 64 bytes, but the prefix comes on top, so the whole
  // is cut again: "pr-123456-" takes 10 bytes and leaves 54 for the branch.
  if (std::string tail = NormalizeName(branch); !tail.empty()) slug += "-" + tail;
  Cut(slug, kSlugMax);
  return slug;
}

errs::Error ValidName(std::string_view name) {
  bool blank = true;
  for (std::string_view rest = name; !rest.empty();) {
    strfmt::DecodedRune d = strfmt::DecodeRune(rest);
    rest.remove_prefix(d.width);
    if (!u_isUWhiteSpace(static_cast<UChar32>(d.rune))) {
      blank = false;
      break;
    }
  }
  if (blank) return errs::Errorf("{}: name must not be empty", ErrInvalid);
  // A project's name becomes a folder under its worktree root, where these two would mean the root
  // itself or its parent.
  if (name == "." || name == "..") {
    return errs::Errorf("{}: name {} is not a valid directory name", ErrInvalid, strfmt::Quote(name));
  }
  if (name.size() > kNameMax) return errs::Errorf("{}: name is longer than {} bytes", ErrInvalid, kNameMax);
  if (!strfmt::ValidUTF8(name)) {
    return errs::Errorf("{}: name {} is not valid UTF-8", ErrInvalid, strfmt::Quote(name));
  }
  if (name.find('/') != std::string_view::npos) {
    return errs::Errorf("{}: name {} must not contain a slash", ErrInvalid, strfmt::Quote(name));
  }
  // Works on decoded characters because U+0080 to U+009F take two bytes in UTF-8, and the same
  // byte values also occur inside other characters. The UTF-8 check has to come before this loop
  // so that what it decodes is real text.
  for (std::string_view rest = name; !rest.empty();) {
    strfmt::DecodedRune d = strfmt::DecodeRune(rest);
    rest.remove_prefix(d.width);
    if (d.rune <= 0x1F || (d.rune >= 0x7F && d.rune <= 0x9F)) {
      return errs::Errorf("{}: name {} must not contain control characters", ErrInvalid, strfmt::Quote(name));
    }
  }
  return {};
}

// Compares byte for byte, so "Shop" and "shop" are different names. except is the ID of a project
// that may hold the name, which lets a project keep its own. A store error comes back unchanged.
errs::Error State::NameInUse(const ctx::Context& ctx, const std::string& name, const std::string& except) {
  auto projects = c.Store->Projects().Projects(ctx);
  if (!projects.ok()) return projects.error();
  for (const store::Project& p : *projects) {
    if (p.Name == name && p.ID != except) {
      return errs::Errorf("{}: project {}", ErrNameTaken, strfmt::Quote(name));
    }
  }
  return {};
}

std::string BranchModeString(BranchMode mode) {
  // With no default case, compilers can warn about an enumerator that has no branch here; the
  // return below serves numbers outside the enum.
  switch (mode) {
    case BranchMode::kNewBranch:
      return "new";
    case BranchMode::kExistingBranch:
      return "existing";
    case BranchMode::kTrackBranch:
      return "track";
    case BranchMode::kForkPullRequest:
      return "pull-request";
  }
  return fmt::format("branchMode({})", static_cast<int>(mode));
}

}  // namespace corvane::workspace
