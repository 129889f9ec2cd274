// The terminal's input under any modes a program's output sets, then any
// keys, mouse events, scrolls and a paste. Nothing may crash; a key during
// composition sends nothing; a bracketed paste holds no end marker before
// its own; an unbracketed one holds no line feed.
//
// Input: the first byte is the length of the program's output that
// follows; then events of four bytes each (kind, three arguments); a paste
// event takes the rest of the input as its text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/Vitrel/Core/key_encoder.h"
#include "app/Vitrel/Core/paste.h"
#include "app/Vitrel/Core/terminal_input.h"
#include "fuzz/fuzz_util.h"

namespace {

using corvane::vitrel::Key;
using corvane::vitrel::KeyAction;
using corvane::vitrel::KeyEvent;
using corvane::vitrel::Mods;

constexpr int kKeys = static_cast<int>(Key::kIsoLevel5Shift) + 1;

void CheckPaste(std::string_view out, std::string_view text, bool bracketed) {
  using corvane::vitrel::kPasteEnd;
  using corvane::vitrel::kPasteStart;
  if (!bracketed) {
    if (out.find('\n') != std::string_view::npos) corvane::fuzz::Fail("line feed in an unbracketed paste");
    return;
  }
  if (!out.starts_with(kPasteStart) || !out.ends_with(kPasteEnd)) corvane::fuzz::Fail("paste markers missing");
  std::string_view body = out.substr(kPasteStart.size(), out.size() - kPasteStart.size() - kPasteEnd.size());
  if (body.find(kPasteEnd) != std::string_view::npos) corvane::fuzz::Fail("end marker inside a paste");
  if (body.size() > text.size()) corvane::fuzz::Fail("paste grew");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t program = std::min<size_t>(static_cast<uint8_t>(in[0]), in.size() - 1);
  auto term = corvane::vt::Terminal::New({.cols = 20, .rows = 6});
  if (!term.ok()) corvane::fuzz::Fail("new terminal");
  term->Write(in.substr(1, program));
  in.remove_prefix(1 + program);

  std::string sent;
  corvane::vitrel::TerminalInput input(*term, [&](std::string_view b) { sent.append(b); }, nullptr);
  input.SetCellHeight(7);
  while (in.size() >= 4) {
    auto kind = static_cast<uint8_t>(in[0]);
    auto a = static_cast<uint8_t>(in[1]);
    auto b = static_cast<uint8_t>(in[2]);
    auto c = static_cast<uint8_t>(in[3]);
    in.remove_prefix(4);
    corvane::vitrel::MousePosition pos{.col = a % 40 - 10, .row = b % 20 - 5, .x = a, .y = b};
    switch (kind % 7) {
      case 0:
      case 1: {
        KeyEvent ev{.action = static_cast<KeyAction>(c % 3),
                    .key = static_cast<Key>(a % kKeys),
                    .mods = static_cast<Mods>(b | (c & 0x80 ? 0x300 : 0)),
                    .consumed_mods = static_cast<Mods>(c & 0x0F),
                    .physical = static_cast<uint32_t>(c),
                    .text = kind & 8 ? std::string(1, static_cast<char>(b)) : std::string(),
                    .unshifted = static_cast<char32_t>(a) * (kind & 16 ? 37 : 1),
                    .composing = (kind & 32) != 0};
        std::string out = corvane::vitrel::EncodeKey(*term, ev);
        if (ev.composing && !out.empty()) corvane::fuzz::Fail("a composing key was sent");
        input.Key(ev);
        break;
      }
      case 2:
        input.Mouse(static_cast<corvane::vitrel::MouseButton>(a % 13), (b & 1) != 0, pos, c);
        break;
      case 3:
        input.MouseMove(pos, c);
        break;
      case 4:
        input.Scroll(static_cast<int8_t>(a), static_cast<int8_t>(b), (c & 1) != 0, pos, c);
        break;
      case 5:
        input.Focus((a & 1) != 0);
        break;
      case 6: {
        std::string out = corvane::vitrel::EncodePaste(in, (a & 1) != 0);
        CheckPaste(out, in, (a & 1) != 0);
        input.Paste(in);
        in = {};
        break;
      }
    }
  }
  return 0;
}
