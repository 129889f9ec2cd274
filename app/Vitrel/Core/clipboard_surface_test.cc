// A real child's clipboard requests through the surface, the application's
// answers and the program clipboard gate, end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/Vitrel/Core/loop_adapter.h"
#include "app/Vitrel/Core/program_clipboard.h"
#include "app/Vitrel/Core/surface.h"
#include "app/Vitrel/Core/test_screen.h"
#include "core/internal/loop/loop.h"

namespace corvane::vitrel {
namespace {

// The rows the child printed between its READY and END lines, joined.
std::string Between(const vt::Terminal& t) {
  // The marker rows stay out of the result, since END is tested before a row is added and READY
  // after. Empty rows are skipped and the rest joined, so rows "a" and "b" give "a|b".
  std::vector<std::string> rows = ScreenRows(t);
  std::string out;
  bool in = false;
  for (const std::string& r : rows) {
    if (r == "END") break;
    if (in && !r.empty()) out += (out.empty() ? "" : "|") + r;
    if (r == "READY") in = true;
  }
  return out;
}

// How the test's application treats a read. kDrop returns without answering and leaves the refusal
// to the request's destructor; kCompleteConfirmed claims consent was already given, so no prompt
// is expected.
enum class Reply { kComplete, kCompleteConfirmed, kDeny, kDrop };

// Each case runs a shell child on a loop of its own. The child writes its script and READY, then
// shows through cat -v whatever it is sent; the first output holding READY triggers the paste, if
// any, and the end of input. Once the child has exited, the callbacks noted in seen and the rows
// on screen are compared with the case.
TEST(ClipboardSurface, RequestsAnswersAndTheGate) {
  struct Case {
    std::string name;
    std::string script;  // what the child writes before READY
    ClipboardAccess read = ClipboardAccess::kAsk;
    ClipboardAccess write = ClipboardAccess::kAllow;
    std::optional<std::string> paste;  // the user pastes this after READY
    Reply reply = Reply::kComplete;    // to read requests
    bool frontmost = true;             // for the gate
    bool consent = true;               // to every prompt
    std::string want_seen;
    std::string want_got;  // what the child read, through cat -v
  };
  // 600000 bytes become 800000 base64 characters, kept on one line by -w0. The case expects no
  // write request to reach the application.
  const std::string big = "printf '\\033]52;c;'; head -c 600000 /dev/zero | base64 -w0; printf '\\007'";
  // An expectation left out is an empty string: no callback was made, or the child received
  // nothing. The clipboard's "hello" comes back as aGVsbG8=, with the selection letter and the
  // terminator the child used. In the case with two reads both get as far as the confirmation, but
  // only one is answered with text although the user would consent to both, so the gate itself
  // refuses the other. A paste holding the end marker arrives as "ab", the marker gone from inside
  // the brackets.
  const std::vector<Case> cases = {
      {.name = "read asked and allowed",
       .script = "printf '\\033]52;c;?\\007'",
       .want_seen = "read(c) confirm:programRead",
       .want_got = "^[]52;c;aGVsbG8=^G"},
      {.name = "read refused at the prompt",
       .script = "printf '\\033]52;c;?\\007'",
       .consent = false,
       .want_seen = "read(c) confirm:programRead"},
      {.name = "read refused by the application",
       .script = "printf '\\033]52;c;?\\007'",
       .reply = Reply::kDeny,
       .want_seen = "read(c)"},
      {.name = "read request dropped unanswered",
       .script = "printf '\\033]52;c;?\\007'",
       .reply = Reply::kDrop,
       .want_seen = "read(c)"},
      {.name = "read allowed without asking",
       .script = "printf '\\033]52;c;?\\007'",
       .read = ClipboardAccess::kAllow,
       .want_seen = "read(c)",
       .want_got = "^[]52;c;aGVsbG8=^G"},
      {.name = "read denied by configuration",
       .script = "printf '\\033]52;c;?\\007'",
       .read = ClipboardAccess::kDeny},
      {.name = "read already confirmed, selection and terminator kept",
       .script = "printf '\\033]52;p;?\\033\\\\'",
       .reply = Reply::kCompleteConfirmed,
       .want_seen = "read(selection)",
       .want_got = "^[]52;p;aGVsbG8=^[\\"},
      {.name = "gate: not the focused, visible pane",
       .script = "printf '\\033]52;c;?\\007'",
       .frontmost = false,
       .want_seen = "read(c) confirm:programRead"},
      {.name = "gate: no input since the last prompt",
       .script = "printf '\\033]52;c;?\\007'; printf '\\033]52;c;?\\007'",
       .want_seen = "read(c) confirm:programRead read(c) confirm:programRead",
       .want_got = "^[]52;c;aGVsbG8=^G"},
      {.name = "write stored",
       .script = "printf '\\033]52;c;aGk=\\007'",
       .want_seen = "write(c):hi"},
      {.name = "write to be confirmed",
       .script = "printf '\\033]52;c;aGk=\\007'",
       .write = ClipboardAccess::kAsk,
       .want_seen = "write(c,confirm):hi"},
      {.name = "write denied by configuration",
       .script = "printf '\\033]52;c;aGk=\\007'",
       .write = ClipboardAccess::kDeny},
      {.name = "write of bad base64", .script = "printf '\\033]52;c;a@Gk=\\007'"},
      {.name = "write over the bound", .script = big},
      {.name = "write without a selection's ';'", .script = "printf '\\033]52;aGk=\\007'"},
      {.name = "safe paste, bracketed",
       .script = "printf '\\033[?2004h'",
       .paste = "echo hi",
       .want_seen = "read(c,user)",
       .want_got = "^[[200~echo hi^[[201~"},
      {.name = "paste of a line break, confirmed",
       .paste = "ls\n",
       .want_seen = "read(c,user) confirm:paste",
       .want_got = "ls"},
      {.name = "paste of a line break, refused",
       .paste = "ls\n",
       .consent = false,
       .want_seen = "read(c,user) confirm:paste"},
      {.name = "paste holding the end marker, confirmed",
       .script = "printf '\\033[?2004h'",
       .paste = "a\x1b[201~b",
       .want_seen = "read(c,user) confirm:paste",
       .want_got = "^[[200~ab^[[201~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lp = std::move(*loop::Loop::New());
    LoopAdapter events(*lp);
    // A child that never exits fails the case after 20 seconds instead of hanging the test.
    lp->After(std::chrono::seconds(20), [&] {
      ADD_FAILURE() << "loop still running";
      lp->Stop();
    });
    // One gate for each case, so that a prompt in one case does not count against the next.
    ProgramClipboardGate gate;
    std::string seen;
    auto note = [&](const std::string& s) { seen += (seen.empty() ? "" : " ") + s; };
    // Filled in after Start returns, and dereferenced by on_output. This rests on output being
    // delivered from Run and not from Start.
    Surface* surface = nullptr;
    // READY stays on the screen, so later output would find it again; the flag keeps the paste and
    // the closing keys to one round.
    bool acted = false;
    SurfaceCallbacks cb;
    cb.on_clipboard_read = [&](ClipboardReadRequest r) {
      note(std::string("read(") + (r.location() == ClipboardLocation::kStandard ? "c" : "selection") +
           (r.from_program() ? "" : ",user") + ")");
      EXPECT_EQ(r.mimes(), std::vector<std::string>{"text/plain"});
      // Offers an image that was not asked for, so that the confirmation below can show that only
      // the text is passed on.
      std::vector<ClipboardContent> contents = {{"image/png", "\x89PNG"},
                                                {"text/plain", c.paste.value_or("hello")}};
      switch (c.reply) {
        case Reply::kComplete: r.Complete(contents, {"image/png", "text/plain"}, false); break;
        case Reply::kCompleteConfirmed: r.Complete(contents, {"text/plain"}, true); break;
        case Reply::kDeny: r.Deny(); break;
        case Reply::kDrop: break;
      }
    };
    cb.on_clipboard_confirm = [&](ClipboardConfirmRequest r) {
      note(r.kind() == ClipboardRequest::kPaste ? "confirm:paste" : "confirm:programRead");
      // A paste was started by the user, so the answer follows consent directly; only a program's
      // read goes through the gate.
      if (r.kind() == ClipboardRequest::kPaste) {
        if (c.consent) {
          r.Complete(r.contents(), r.available());
        } else {
          r.Deny();
        }
        return;
      }
      // A program sees the text alone.
      EXPECT_EQ(r.contents(), (std::vector<ClipboardContent>{{"text/plain", "hello"}}));
      // The callables capture r by reference, and r ends with this callback, so the gate has to
      // use them before Run returns.
      gate.Run([] { return true; }, [&] { return c.frontmost; }, [&] { return c.consent; },
               [&] { r.Complete(r.contents(), r.available()); }, [&] { r.Deny(); });
    };
    cb.on_clipboard_write = [&](ClipboardWriteRequest r) {
      // A failed assertion leaves only this lambda; the request is then dropped and so denied.
      ASSERT_EQ(r.contents().size(), 1u);
      note(std::string("write(c") + (r.confirm() ? ",confirm" : "") + "):" + r.contents()[0].data);
      r.Complete();
    };
    cb.on_output = [&] {
      if (acted) return;
      std::vector<std::string> rows = ScreenRows(surface->Terminal());
      if (std::find(rows.begin(), rows.end(), "READY") == rows.end()) return;
      acted = true;
      if (c.paste) surface->RequestPaste();
      // The terminal hands cat whole lines, so the return completes whatever was sent before it,
      // and the Ctrl-D on the then empty line ends cat. It has to come after the paste.
      surface->Send("\r\x04");
    };
    cb.on_exit = [&](int) { lp->Stop(); };
    // An empty script becomes "true", because two semicolons in a row are a shell syntax error.
    // Echo is off so that input shows only once, through cat, and the newline before READY gives
    // the marker a row of its own wherever the script left the cursor.
    SurfaceOptions opts{.command = "stty -echo; " + (c.script.empty() ? "true" : c.script) +
                                   "; printf '\\nREADY\\n'; cat -v; echo END",
                        .cols = 120,
                        .rows = 10};
    opts.clipboard_read = c.read;
    opts.clipboard_write = c.write;
    // Declared after everything the callbacks capture by reference, so the surface is destroyed
    // before any of it.
    auto s = Surface::Start(events, std::move(opts), std::move(cb));
    ASSERT_TRUE(s.ok()) << s.error();
    surface = s->get();
    ASSERT_FALSE(lp->Run());
    EXPECT_EQ(seen, c.want_seen);
    EXPECT_EQ(Between((*s)->Terminal()), c.want_got);
  }
}

// A paste larger than the input queue's limit reaches the child whole, and
// keys typed while it goes out follow it.
TEST(ClipboardSurface, APasteLargerThanTheInputQueueArrivesWhole) {
  auto lp = std::move(*loop::Loop::New());
  LoopAdapter events(*lp);
  lp->After(std::chrono::seconds(60), [&] {
    ADD_FAILURE() << "loop still running";
    lp->Stop();
  });
  // Twice the limit, so the queue cannot hold the paste at one time.
  const std::string big(kInputLimit * 2, 'a');
  Surface* surface = nullptr;
  bool pasted = false;
  SurfaceCallbacks cb;
  cb.on_clipboard_read = [&](ClipboardReadRequest r) { r.Complete({{"text/plain", big}}, {"text/plain"}, true); };
  cb.on_output = [&] {
    if (pasted) return;
    std::vector<std::string> rows = ScreenRows(surface->Terminal());
    if (std::find(rows.begin(), rows.end(), "READY") == rows.end()) return;
    pasted = true;
    surface->RequestPaste();
    // Sent right behind the paste, and must be accepted even though the paste alone exceeds the
    // limit.
    EXPECT_TRUE(surface->Send("zz"));
  };
  cb.on_exit = [&](int) { lp->Stop(); };
  // Raw mode passes bytes on without waiting for a line end, which this paste lacks, and leaves
  // output alone, hence the explicit carriage returns. head stops after exactly the paste plus the
  // two keys, so a lost byte would keep it waiting until the timer fails the test.
  auto s = Surface::Start(events,
                          {.command = "stty raw -echo; printf 'READY\r\n'; n=$(head -c " + std::to_string(big.size() + 2) +
                                      " | wc -c); printf '%s\r\nEND\r\n' $n",
                           .cols = 40,
                           .rows = 6},
                          std::move(cb));
  ASSERT_TRUE(s.ok()) << s.error();
  surface = s->get();
  ASSERT_FALSE(lp->Run());
  EXPECT_EQ(Between(surface->Terminal()), std::to_string(big.size() + 2));
}

// Answers that come after the surface closed reach nothing.
TEST(ClipboardSurface, AnswersAfterCloseDoNothing) {
  auto lp = std::move(*loop::Loop::New());
  LoopAdapter events(*lp);
  std::optional<ClipboardReadRequest> held;
  SurfaceCallbacks cb;
  cb.on_clipboard_read = [&](ClipboardReadRequest r) {
    // Moved out to outlive the callback; left in r it would be denied on return.
    held.emplace(std::move(r));
    lp->Stop();
  };
  // The sleep keeps the child alive, so that it is Close, not the child's exit, that ends the
  // surface.
  auto s = Surface::Start(events, {.command = "printf '\\033]52;c;?\\007'; exec sleep 60"}, std::move(cb));
  ASSERT_TRUE(s.ok()) << s.error();
  // Reports nothing itself: if no request came, the check of held below fails.
  lp->After(std::chrono::seconds(20), [&] { lp->Stop(); });
  ASSERT_FALSE(lp->Run());
  ASSERT_TRUE(held);
  (*s)->Close();
  // The request still counts as answered, since its callback is taken and run, but nothing may be
  // queued as input for the child.
  held->Complete({{"text/plain", "x"}}, {"text/plain"}, true);
  EXPECT_TRUE(held->answered());
  EXPECT_EQ((*s)->Queued(), 0u);
}

}  // namespace
}  // namespace corvane::vitrel
