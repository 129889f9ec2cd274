// Width: how many columns a character takes on the screen, as libvterm
// 0.1.4 counts them, so that text written without libvterm lands where it
// would have put it.
//
//   vt::Width(U'a')       1
//   vt::Width(U'\u4e2d')  2
//   vt::Width(U'\u0301')  0: a combining character, joined to the one before
#ifndef CORVANE_VT_WIDTH_H_
#define CORVANE_VT_WIDTH_H_

#include <cstdint>

namespace corvane::vt {

// 0, 1 or 2 for a printable character (0x20 and up, without 0x7F, C1
// controls and surrogates); an unassigned code point counts 1.
int Width(uint32_t ch);

}  // namespace corvane::vt

#endif  // CORVANE_VT_WIDTH_H_
