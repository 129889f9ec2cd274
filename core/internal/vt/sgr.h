// SGR: what a Select Graphic Rendition sequence (ESC [ params m) does to
// the pen.
//
//   vt::SgrParams params;
//   if (vt::ParseSgr("1;38;5;208", &params)) vt::ApplySgr(params, &pen);
//
// The attributes libvterm knows are read as libvterm 0.1.4 reads them, so
// that a pen set here is the pen libvterm would have: bold 1/22, italic
// 3/23, underline 4 (4:0 to 4:3), 21 and 24, blink 5/25, reverse 7/27,
// strike 9/29, fonts 10 to 19, colours 30-37, 39, 40-47, 49, 90-97, 100-107
// and 38/48 with 5;N or 2;R;G;B (';' or ':'), anything else skipped. The
// others are read as xterm reads them: faint 2 (22 ends it too), conceal
// 8/28, overline 53/55 and the underline colour 58 (as 38) and 59.
#ifndef CORVANE_VT_SGR_H_
#define CORVANE_VT_SGR_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/vt/cell.h"

namespace corvane::vt {

// One parameter as a terminal's parser collects it: its digits (wrapping
// on overflow as libvterm's do), whether it had none, and whether a ':'
// joins it to the next.
struct SgrParam {
  uint64_t digits = 0;
  bool missing = true;
  bool more = false;
};

inline constexpr int kMaxSgrParams = 16;

struct SgrParams {
  SgrParam at[kMaxSgrParams];
  int count = 0;
  // A parameter of more than nine digits, which no SGR has.
  bool huge = false;
};

// Splits the parameter bytes of an SGR sequence. False when they hold
// anything but digits, ';' and ':', or more than kMaxSgrParams parameters.
bool ParseSgr(std::string_view text, SgrParams* out);

// Applies every change the parameters make.
void ApplySgr(const SgrParams& params, Pen* pen);

// ApplySgr for the parameter bytes of the commonest SGRs: codes of at most
// three digits between ';', none of 38, 48 and 58. False, with the pen as
// it was, for any other.
bool ApplyPlainSgr(std::string_view text, Pen* pen);

// Applies only the changes to what libvterm lacks (kOwnAttrs, the
// underline colour), and puts in *rest the parameters that libvterm is to
// read for the others, in their own form. Returns false when none is left
// for it: nothing is to be passed on then (an empty list would reset).
// A 38 or 48 with nothing after it is dropped: libvterm would read past
// its parameters.
bool SplitSgr(const SgrParams& params, Pen* pen, std::string* rest);

// Appends SGR sequences that set pen on a terminal whatever its pen was: a
// reset, then each attribute and colour that is not the default's, at most
// kMaxSgrParams parameters a sequence.
void AppendSetPen(const Pen& pen, std::string* out);

}  // namespace corvane::vt

#endif  // CORVANE_VT_SGR_H_
