/*
 * Turns pointer events into the byte sequences that the terminal's current modes call for. Button
 * and Move read the modes inside EncodeInput, pick a tracking level and an encoding, clamp the
 * cell and hand one combined code to Report. They share down_, which Button keeps and Move reads
 * to recognise a drag, and last_ with reported_, by which Move drops repeats.
 */
#include "app/Vitrel/Core/mouse_report.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::vitrel {
namespace {

enum class Tracking : uint8_t { kOff, kX10, kNormal, kButtons, kAny };
enum class Encoding : uint8_t { kDefault, kUtf8, kUrxvt, kSgr, kSgrPixels };

Tracking TrackingOf(const vt::Modes& m) {
  if (*m.Dec(1003)) return Tracking::kAny;
  if (*m.Dec(1002)) return Tracking::kButtons;
  if (*m.Dec(1000)) return Tracking::kNormal;
  if (*m.Dec(9)) return Tracking::kX10;
  return Tracking::kOff;
}

Encoding EncodingOf(const vt::Modes& m) {
  if (*m.Dec(1016)) return Encoding::kSgrPixels;
  if (*m.Dec(1006)) return Encoding::kSgr;
  if (*m.Dec(1015)) return Encoding::kUrxvt;
  if (*m.Dec(1005)) return Encoding::kUtf8;
  return Encoding::kDefault;
}

// The button's part of the report's first number: 0 to 2, the wheel from
// 64, buttons 8 to 11 from 128.
int ButtonCode(MouseButton b) {
  // Wheel up (4) becomes 64 and button 8 becomes 128; kNone falls through to 3, the code for no
  // button.
  int n = static_cast<int>(b);
  if (n >= 1 && n <= 3) return n - 1;
  if (n >= 4 && n <= 7) return 64 + n - 4;
  if (n >= 8 && n <= 11) return 128 + n - 8;
  return 3;
}

int ModCode(Mods mods) {
  // These bits overlap neither the button codes nor the 32 that Move adds, so they can be ORed in.
  int code = 0;
  if (mods & kModShift) code |= 4;
  if (mods & kModAlt) code |= 8;
  if (mods & kModCtrl) code |= 16;
  return code;
}

void PutCoordinate(std::string* out, int value, Encoding enc) {
  // 1-based, offset by 32; one byte holds up to 255, UTF-8 up to 2047.
  int v = value + 1 + 32;
  if (enc == Encoding::kUtf8) {
    // 2047 is the most two UTF-8 bytes can hold.
    v = std::min(v, 2047);
    if (v < 0x80) {
      out->push_back(static_cast<char>(v));
    } else {
      // Column 200 gives v = 233, sent as the bytes C3 A9.
      out->push_back(static_cast<char>(0xC0 | v >> 6));
      out->push_back(static_cast<char>(0x80 | (v & 0x3F)));
    }
    return;
  }
  // Columns from 222 on all send 255, so they look the same to the program.
  out->push_back(static_cast<char>(std::min(v, 255)));
}

// code holds the button, motion and modifier bits; release only matters to
// the SGR forms, the others say release with button code 3.
std::string Report(Encoding enc, int code, bool release, MousePosition pos) {
  int col = std::max(pos.col, 0);
  int row = std::max(pos.row, 0);
  switch (enc) {
    case Encoding::kSgr:
      return fmt::format("\x1b[<{};{};{}{}", code, col + 1, row + 1, release ? 'm' : 'M');
    case Encoding::kSgrPixels:
      // Clamp leaves x and y alone, so a pixel left of or above the area is brought to 0 here.
      return fmt::format("\x1b[<{};{};{}{}", code, std::max(pos.x, 0) + 1, std::max(pos.y, 0) + 1, release ? 'm' : 'M');
    case Encoding::kUrxvt:
      return fmt::format("\x1b[{};{};{}M", 32 + code, col + 1, row + 1);
    case Encoding::kDefault:
    case Encoding::kUtf8: {
      std::string out = "\x1b[M";
      out.push_back(static_cast<char>(std::min(32 + code, 255)));
      PutCoordinate(&out, col, enc);
      PutCoordinate(&out, row, enc);
      return out;
    }
  }
  return {};
}

// Puts a position inside the screen: a drag past an edge reports the edge.
MousePosition Clamp(MousePosition pos, const vt::Terminal& term) {
  const vt::Screen& s = term.Alternate() ? *term.Alternate() : term.Primary();
  pos.col = std::clamp(pos.col, 0, s.cols() - 1);
  pos.row = std::clamp(pos.row, 0, s.rows() - 1);
  return pos;
}

}  // namespace

bool MouseReporter::Tracking(vt::Terminal& term) {
  // Stays false if the callback is not run.
  bool on = false;
  term.EncodeInput([&](VTerm*) { on = TrackingOf(term.TrackedModes()) != Tracking::kOff; });
  return on;
}

std::string MouseReporter::Button(vt::Terminal& term, MouseButton button, bool pressed, MousePosition pos,
                                  Mods mods) {
  std::string out;
  term.EncodeInput([&](VTerm*) {
    int n = static_cast<int>(button);
    bool wheel = n >= 4 && n <= 7;
    // The button state is updated before the modes are looked at, so a button pressed while
    // tracking was off still counts as held once it is on. Wheel buttons are left out because
    // their releases are not expected and the bit would stay set.
    if (n >= 1 && n <= 11 && !wheel) {
      auto bit = static_cast<uint16_t>(1u << n);
      if (pressed) {
        down_ |= bit;
      } else {
        down_ &= static_cast<uint16_t>(~bit);
      }
    }
    const vt::Modes& m = term.TrackedModes();
    auto tracking = TrackingOf(m);
    if (tracking == Tracking::kOff || button == MouseButton::kNone) return;
    if (wheel && !pressed) return;
    Encoding enc = EncodingOf(m);
    pos = Clamp(pos, term);
    // X10 reports carry no modifiers, and they leave last_ and reported_ as they were.
    if (tracking == Tracking::kX10) {
      if (pressed) out = Report(enc, ButtonCode(button), false, pos);
      return;
    }
    bool sgr = enc == Encoding::kSgr || enc == Encoding::kSgrPixels;
    // An SGR release keeps its button number, since the final m marks it. Elsewhere a release with
    // Ctrl held is 3 | 16 = 19, whichever button it was.
    int code = (pressed || sgr ? ButtonCode(button) : 3) | ModCode(mods);
    out = Report(enc, code, !pressed, pos);
    // A press counts as a report too, so motion that stays in the pressed cell sends nothing.
    last_ = pos;
    reported_ = true;
  });
  return out;
}

std::string MouseReporter::Move(vt::Terminal& term, MousePosition pos, Mods mods) {
  std::string out;
  term.EncodeInput([&](VTerm*) {
    const vt::Modes& m = term.TrackedModes();
    auto tracking = TrackingOf(m);
    // 0x0E covers buttons 1 to 3, and the shift leaves buttons 8 and up.
    bool held = (down_ & 0x0E) != 0 || (down_ >> 8) != 0;
    if (tracking != Tracking::kAny && !(tracking == Tracking::kButtons && held)) return;
    Encoding enc = EncodingOf(m);
    pos = Clamp(pos, term);
    bool same = enc == Encoding::kSgrPixels ? pos.x == last_.x && pos.y == last_.y
                                            : pos.col == last_.col && pos.row == last_.row;
    if (reported_ && same) return;
    // The lowest button held, or 3 for none.
    MouseButton b = MouseButton::kNone;
    for (int n : {1, 2, 3, 8, 9, 10, 11}) {
      if (down_ & (1u << n)) {
        b = static_cast<MouseButton>(n);
        break;
      }
    }
    // The 32 marks motion: dragging with the left button gives 32, moving with none held 35.
    out = Report(enc, (ButtonCode(b) + 32) | ModCode(mods), false, pos);
    last_ = pos;
    reported_ = true;
  });
  return out;
}

}  // namespace corvane::vitrel
