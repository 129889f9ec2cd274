#include "core/internal/vt/sgr.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace corvane::vt {
namespace {

// libvterm keeps 31 bits of a parameter, and all of them set means none.
constexpr uint32_t kMissing = 0x7FFFFFFF;

uint32_t Arg(const SgrParam& p) { return p.missing ? kMissing : static_cast<uint32_t>(p.digits & kMissing); }

// Whether the next parameter is a sub-parameter of this one: libvterm keeps
// that in bit 31, which a large enough number sets too.
bool More(const SgrParam& p) { return p.more || (p.digits & 0x80000000u) != 0; }

void SetBits(Pen* pen, uint16_t mask, uint16_t bits) {
  pen->attrs = static_cast<uint16_t>((pen->attrs & ~mask) | bits);
}

// Reads the colour after a 38, 48 or 58 at i as libvterm does, and
// returns how many parameters past the palette's it took.
int LookupColor(const SgrParams& ps, int i, Color* color) {
  uint32_t palette = Arg(ps.at[i + 1]);
  const SgrParam* args = ps.at + i + 2;
  int argc = ps.count - i - 2;
  switch (palette) {
    case 2:
      if (argc < 3) return argc;
      *color = Color::RGB(static_cast<uint8_t>(Arg(args[0])), static_cast<uint8_t>(Arg(args[1])),
                          static_cast<uint8_t>(Arg(args[2])));
      return 3;
    case 5:
      if (argc == 0) return 0;
      if (Arg(args[0]) == kMissing) return 1;
      *color = Color::Indexed(static_cast<uint8_t>(args[0].digits));
      return 1;
    default:
      return 0;
  }
}

// The underline colour in xterm's colon form, 58:2:SPACE:R:G:B, whose
// colour space libvterm's reading of 38 would take for the red.
bool LookupColonRgb(const SgrParams& ps, int i, Color* color, int* taken) {
  int subs = 0;
  while (i + subs < ps.count && More(ps.at[i + subs])) ++subs;
  if (subs != 5 || Arg(ps.at[i + 1]) != 2) return false;
  *color = Color::RGB(static_cast<uint8_t>(Arg(ps.at[i + 3])), static_cast<uint8_t>(Arg(ps.at[i + 4])),
                      static_cast<uint8_t>(Arg(ps.at[i + 5])));
  *taken = 4;
  return true;
}

// The change made by one code that takes nothing after it, applied as in
// Walk; returns whether libvterm reads the code.
bool ApplyCode(uint32_t arg, Pen* pen, bool vterm_part, bool own_part) {
  bool for_vterm = true;
  switch (arg) {
    case kMissing:
    case 0:
      if (vterm_part) {
        Color underline = pen->underline;
        uint16_t own = pen->attrs & kOwnAttrs;
        *pen = Pen{};
        pen->underline = underline;
        pen->attrs = own;
      }
      if (own_part) {
        pen->underline = Color{};
        SetBits(pen, kOwnAttrs, 0);
      }
      break;
    case 1:
      if (vterm_part) SetBits(pen, kBold, kBold);
      break;
    case 3:
      if (vterm_part) SetBits(pen, kItalic, kItalic);
      break;
    case 4:
      if (vterm_part) SetBits(pen, kUnderlineMask, 1 << kUnderlineShift);
      break;
    case 5:
      if (vterm_part) SetBits(pen, kBlink, kBlink);
      break;
    case 7:
      if (vterm_part) SetBits(pen, kReverse, kReverse);
      break;
    case 9:
      if (vterm_part) SetBits(pen, kStrike, kStrike);
      break;
    case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19:
      if (vterm_part) SetBits(pen, kFontMask, static_cast<uint16_t>((arg - 10) << kFontShift));
      break;
    case 21:
      if (vterm_part) SetBits(pen, kUnderlineMask, 2 << kUnderlineShift);
      break;
    case 22:
      if (vterm_part) SetBits(pen, kBold, 0);
      if (own_part) SetBits(pen, kFaint, 0);
      break;
    case 23:
      if (vterm_part) SetBits(pen, kItalic, 0);
      break;
    case 24:
      if (vterm_part) SetBits(pen, kUnderlineMask, 0);
      break;
    case 25:
      if (vterm_part) SetBits(pen, kBlink, 0);
      break;
    case 27:
      if (vterm_part) SetBits(pen, kReverse, 0);
      break;
    case 29:
      if (vterm_part) SetBits(pen, kStrike, 0);
      break;
    case 30: case 31: case 32: case 33: case 34: case 35: case 36: case 37:
      if (vterm_part) pen->fg = Color::Indexed(static_cast<uint8_t>(arg - 30));
      break;
    case 39:
      if (vterm_part) pen->fg = Color{};
      break;
    case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 47:
      if (vterm_part) pen->bg = Color::Indexed(static_cast<uint8_t>(arg - 40));
      break;
    case 49:
      if (vterm_part) pen->bg = Color{};
      break;
    case 90: case 91: case 92: case 93: case 94: case 95: case 96: case 97:
      if (vterm_part) pen->fg = Color::Indexed(static_cast<uint8_t>(arg - 90 + 8));
      break;
    case 100: case 101: case 102: case 103: case 104: case 105: case 106: case 107:
      if (vterm_part) pen->bg = Color::Indexed(static_cast<uint8_t>(arg - 100 + 8));
      break;
    // Ours alone from here on.
    case 2:
      for_vterm = false;
      if (own_part) SetBits(pen, kFaint, kFaint);
      break;
    case 8:
      for_vterm = false;
      if (own_part) SetBits(pen, kConceal, kConceal);
      break;
    case 28:
      for_vterm = false;
      if (own_part) SetBits(pen, kConceal, 0);
      break;
    case 53:
      for_vterm = false;
      if (own_part) SetBits(pen, kOverline, kOverline);
      break;
    case 55:
      for_vterm = false;
      if (own_part) SetBits(pen, kOverline, 0);
      break;
    case 59:
      for_vterm = false;
      if (own_part) pen->underline = Color{};
      break;
    default:
      // Skipped by libvterm; nothing to pass on.
      return false;
  }
  return for_vterm;
}

// Walks the parameters as libvterm's vterm_state_setpen does. Changes to
// what libvterm knows are applied when vterm_part, to the rest when
// own_part; the parameters of every item libvterm is to read are appended
// to *rest when it is not null. Returns the number of such items.
int Walk(const SgrParams& ps, Pen* pen, bool vterm_part, bool own_part, std::string* rest) {
  int kept = 0;
  int i = 0;
  while (i < ps.count) {
    int start = i;
    bool for_vterm = true;
    uint32_t arg = Arg(ps.at[i]);
    switch (arg) {
      case 4: {
        uint16_t style = 1;
        if (More(ps.at[i])) {
          ++i;
          uint32_t sub = Arg(ps.at[i]);
          if (sub <= 3) style = static_cast<uint16_t>(sub);
        }
        if (vterm_part) SetBits(pen, kUnderlineMask, static_cast<uint16_t>(style << kUnderlineShift));
        break;
      }
      case 38:
      case 48: {
        if (i + 1 >= ps.count) {
          for_vterm = false;
          break;
        }
        Color color = arg == 38 ? pen->fg : pen->bg;
        i += 1 + LookupColor(ps, i, &color);
        if (vterm_part) (arg == 38 ? pen->fg : pen->bg) = color;
        break;
      }
      case 58: {
        for_vterm = false;
        if (i + 1 >= ps.count) break;
        Color color = pen->underline;
        int taken = 0;
        if (!(More(ps.at[i]) && LookupColonRgb(ps, i, &color, &taken))) taken = LookupColor(ps, i, &color);
        i += 1 + taken;
        if (own_part) pen->underline = color;
        break;
      }
      default:
        for_vterm = ApplyCode(arg, pen, vterm_part, own_part);
        break;
    }
    while (i < ps.count && More(ps.at[i++])) {
    }
    if (i == start) ++i;
    if (for_vterm) {
      ++kept;
      if (rest != nullptr) {
        for (int j = start; j < i; ++j) {
          if (!ps.at[j].missing) rest->append(std::to_string(ps.at[j].digits));
          rest->push_back(ps.at[j].more ? ':' : ';');
        }
      }
    }
  }
  if (rest != nullptr && !rest->empty()) rest->pop_back();
  return kept;
}

// The parameters of one attribute or colour, as text, with their count.
struct Group {
  char text[24];
  uint8_t size = 0;
  uint8_t params = 1;

  void Set(std::string_view t) {
    std::memcpy(text, t.data(), t.size());
    size = static_cast<uint8_t>(t.size());
  }
  template <typename... Args>
  void Format(fmt::format_string<Args...> f, Args&&... args) {
    size = static_cast<uint8_t>(fmt::format_to_n(text, sizeof text, f, std::forward<Args>(args)...).size);
    params = static_cast<uint8_t>(1 + std::count_if(text, text + size, [](char c) { return c == ';' || c == ':'; }));
  }
};

// Adds the colour's group, if it is not the default.
void AddColor(const Color& c, int base, int bright_base, Group* groups, int* n) {
  Group& g = groups[*n];
  switch (c.kind) {
    case Color::kIndexed:
      if (c.r < 8) {
        g.Format("{}", base + c.r);
      } else if (c.r < 16) {
        g.Format("{}", bright_base + c.r - 8);
      } else {
        g.Format("{};5;{}", base + 8, c.r);
      }
      break;
    case Color::kRGB: g.Format("{};2;{};{};{}", base + 8, c.r, c.g, c.b); break;
    default: return;
  }
  ++*n;
}

// The underline colour in the colon form, which terminals that lack it
// skip whole rather than read its numbers as attributes.
void AddUnderlineColor(const Color& c, Group* groups, int* n) {
  Group& g = groups[*n];
  switch (c.kind) {
    case Color::kIndexed: g.Format("58:5:{}", c.r); break;
    case Color::kRGB: g.Format("58:2::{}:{}:{}", c.r, c.g, c.b); break;
    default: return;
  }
  ++*n;
}

}  // namespace

void AppendSetPen(const Pen& pen, std::string* out) {
  // "0", up to ten attributes and three colours; no allocation, as a
  // replay sets a pen for every change of colour.
  Group groups[16];
  int n = 0;
  auto add = [&](std::string_view t) { groups[n++].Set(t); };
  add("0");
  if (pen.attrs & kBold) add("1");
  if (pen.attrs & kFaint) add("2");
  if (pen.attrs & kItalic) add("3");
  switch ((pen.attrs & kUnderlineMask) >> kUnderlineShift) {
    case 1: add("4"); break;
    case 2: add("21"); break;
    case 3: groups[n++].Format("4:3"); break;
    default: break;
  }
  if (pen.attrs & kBlink) add("5");
  if (pen.attrs & kReverse) add("7");
  if (pen.attrs & kConceal) add("8");
  if (pen.attrs & kStrike) add("9");
  if (int font = (pen.attrs & kFontMask) >> kFontShift; font > 0) groups[n++].Format("{}", 10 + font);
  if (pen.attrs & kOverline) add("53");
  AddColor(pen.fg, 30, 90, groups, &n);
  AddColor(pen.bg, 40, 100, groups, &n);
  AddUnderlineColor(pen.underline, groups, &n);
  // Terminals keep a bounded number of parameters (libvterm 16): the
  // groups go in as many sequences as they need.
  int params = 0;
  for (int i = 0; i < n; ++i) {
    const Group& g = groups[i];
    if (params > 0 && params + g.params > kMaxSgrParams) {
      out->push_back('m');
      params = 0;
    }
    out->append(params == 0 ? "\x1b[" : ";");
    out->append(g.text, g.size);
    params += g.params;
  }
  out->push_back('m');
}

bool ParseSgr(std::string_view text, SgrParams* out) {
  out->count = 1;
  out->at[0] = SgrParam{};
  out->huge = false;
  int digits = 0;
  for (char ch : text) {
    SgrParam& p = out->at[out->count - 1];
    if (ch >= '0' && ch <= '9') {
      // libvterm starts over on a number that reads as none so far.
      if (p.digits == kMissing) p.digits = 0;
      if (++digits > 9) out->huge = true;
      p.digits = p.digits * 10 + static_cast<uint64_t>(ch - '0');
      p.missing = false;
    } else if (ch == ';' || ch == ':') {
      p.more = ch == ':';
      digits = 0;
      if (out->count == kMaxSgrParams) return false;
      out->at[out->count++] = SgrParam{};
    } else {
      return false;
    }
  }
  return true;
}

bool ApplyPlainSgr(std::string_view text, Pen* pen) {
  uint32_t codes[kMaxSgrParams];
  int n = 0;
  uint32_t code = kMissing;
  int digits = 0;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      if (++digits > 3) return false;
      code = (digits == 1 ? 0 : code * 10) + static_cast<uint32_t>(ch - '0');
    } else if (ch == ';' && n < kMaxSgrParams - 1) {
      codes[n++] = code;
      code = kMissing;
      digits = 0;
    } else {
      return false;
    }
  }
  codes[n++] = code;
  for (int i = 0; i < n; ++i) {
    if (codes[i] == 38 || codes[i] == 48 || codes[i] == 58) return false;
  }
  for (int i = 0; i < n; ++i) ApplyCode(codes[i], pen, true, true);
  return true;
}

void ApplySgr(const SgrParams& params, Pen* pen) { Walk(params, pen, true, true, nullptr); }

bool SplitSgr(const SgrParams& params, Pen* pen, std::string* rest) {
  rest->clear();
  return Walk(params, pen, false, true, rest) > 0;
}

}  // namespace corvane::vt
