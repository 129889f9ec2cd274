// A surface's terminal path without a child: any program output, cut into
// writes where the input's first bytes say, with every clipboard request
// answered as the next input byte says (complete, confirmed, deny, or
// dropped), some confirmations only after more output. Every reply must
// be an escape sequence, a write must stay within the bound, a title must
// be told only when it changes, answers after the close must do nothing,
// and nothing may stall (run with a short -timeout).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/Vitrel/Core/surface_terminal.h"
#include "fuzz/fuzz_util.h"

namespace {

using corvane::vitrel::ClipboardConfirmRequest;
using corvane::vitrel::ClipboardReadRequest;
using corvane::vitrel::ClipboardWriteRequest;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t answers_seed = data[0];
  const size_t cuts = 1 + data[1] % 8;
  const auto access = static_cast<corvane::vitrel::ClipboardAccess>(data[2] % 3);
  std::string_view out(reinterpret_cast<const char*>(data) + 4, size - 4);

  corvane::vitrel::SurfaceOptions opts{.cols = static_cast<uint16_t>(1 + data[3] % 60), .rows = 8};
  opts.scrollback_bytes = 4096;
  opts.clipboard_read = access;
  opts.clipboard_write = access;
  corvane::vitrel::SurfaceCallbacks cb;
  unsigned turn = answers_seed;
  auto answer = [&turn] { return turn++ % 4; };
  std::string last_title;
  bool titled = false;
  cb.on_title = [&](std::string_view title) {
    if (titled && title == last_title) corvane::fuzz::Fail("title told twice");
    titled = true;
    last_title.assign(title);
  };
  cb.on_clipboard_read = [&](ClipboardReadRequest r) {
    switch (answer()) {
      case 0: r.Complete({{"text/plain", "clip\n"}}, {"text/plain"}, false); break;
      case 1: r.Complete({{"text/plain", "clip"}}, {"text/plain"}, true); break;
      case 2: r.Deny(); break;
      default: break;  // dropped: denied
    }
  };
  std::vector<ClipboardConfirmRequest> held;
  cb.on_clipboard_confirm = [&](ClipboardConfirmRequest r) {
    switch (answer()) {
      case 0: r.Complete(r.contents(), r.available()); break;
      case 1: held.push_back(std::move(r)); break;  // answered after more output
      default: r.Deny(); break;
    }
  };
  cb.on_clipboard_write = [&](ClipboardWriteRequest r) {
    if (r.contents().size() != 1 || r.contents()[0].data.size() > corvane::vitrel::kClipboardLimit) {
      corvane::fuzz::Fail("write request out of bounds");
    }
    if (answer() % 2 == 0) r.Complete();
  };
  std::string replies;
  auto terminal = corvane::vitrel::SurfaceTerminal::New(opts, cb, [&](std::string_view bytes, bool reply) {
    if (reply && (bytes.empty() || bytes[0] != '\x1b')) corvane::fuzz::Fail("reply is not an escape sequence");
    replies.append(bytes);
    return true;
  });
  if (!terminal.ok()) corvane::fuzz::Fail("new: " + terminal.error().message());

  // An open search and the display follow every turn of output.
  (*terminal)->PerformAction("start_search");
  (*terminal)->PerformAction("search:e");
  size_t step = out.size() / cuts + 1;
  for (size_t at = 0; at < out.size(); at += step) {
    (*terminal)->Feed(out.substr(at, step));
    if (at % 3 == 0) (*terminal)->RequestPaste();
    (*terminal)->Settle();
  }
  for (ClipboardConfirmRequest& r : held) r.Complete(r.contents(), r.available());
  (*terminal)->Close();
  (*terminal)->RequestPaste();
  (*terminal)->Feed("\x1b]52;c;?\x07");
  return 0;
}
