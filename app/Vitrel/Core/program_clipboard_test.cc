/*
 * Pins down, mostly as tables of cases, when a program in a pane may reach the clipboard and what
 * passes through once it may. The gate is driven with callbacks that append letters to a string,
 * so the order and number of calls are compared along with the outcome. The policy functions take
 * the time, the change count and the data source as arguments, so nothing here waits or needs a
 * real clipboard. The remaining tests check that request objects answer once, through callbacks
 * that record into vectors, and compare paste encoding and OSC 52 parsing with exact bytes.
 */
#include "app/Vitrel/Core/program_clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/Vitrel/Core/clipboard.h"
#include "app/Vitrel/Core/osc52.h"
#include "app/Vitrel/Core/paste.h"

namespace corvane::vitrel {
namespace {

using Outcome = ProgramClipboardGate::Outcome;
using Route = ProgramClipboard::Route;

// One pane's gate through a run of requests and inputs: what each request
// came to, whether it prompted, and what it called.
TEST(ProgramClipboardGate, Runs) {
  // The defaults describe a request that is asked and granted, so a row names just what differs
  // from that. An 'i' step reads none of the other fields. The rows use designated initializers,
  // which must follow the order of declaration, so moving a field here breaks them.
  struct Step {
    char what;  // 'r' a request, 'i' the user's key or click in the pane
    bool frontmost = true;
    bool consent = true;
    bool closes_during_prompt = false;
    bool closed_before = false;
    bool nested = false;  // a second request arrives while the prompt is open
    Outcome want = Outcome::kAllowed;
    // Brackets enclose what a nested request called: "a[n]y" is a prompt, a refusal inside it,
    // then the grant. A nested request that prompted as well would give "a[ay]y".
    std::string want_calls;  // a: ask, y: allow, n: deny, in order
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // The first case traced: the grant leaves the gate awaiting input, so the next request gets a
  // bare "n"; the key clears that; the user's refusal ("an") then sets it again, just as a grant
  // does, and the last request is refused unasked.
  const std::vector<Case> cases = {
      {"allowed, then refused until input",
       {{.what = 'r', .want_calls = "ay"},
        {.what = 'r', .want = Outcome::kDenied, .want_calls = "n"},
        {.what = 'i'},
        {.what = 'r', .consent = false, .want = Outcome::kDenied, .want_calls = "an"},
        {.what = 'r', .want = Outcome::kDenied, .want_calls = "n"}}},
      {"not frontmost: refused without a prompt and without a mark",
       {{.what = 'r', .frontmost = false, .want = Outcome::kDenied, .want_calls = "n"},
        {.what = 'r', .want_calls = "ay"}}},
      {"a request while the prompt is open",
       {{.what = 'r', .nested = true, .want_calls = "a[n]y"}}},
      {"closed before: nothing at all",
       {{.what = 'r', .closed_before = true, .want = Outcome::kClosed, .want_calls = ""}}},
      {"closed during the prompt: no answer and no mark",
       {{.what = 'r', .closes_during_prompt = true, .want = Outcome::kClosed, .want_calls = "a"},
        {.what = 'r', .want_calls = "ay"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One gate per case, made outside the loop over steps, because what a step leaves behind in it
    // is what the next step tests.
    ProgramClipboardGate gate;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE(i);
      if (s.what == 'i') {
        gate.UserInput();
        continue;
      }
      // Captured by reference, so the prompt can turn it false between the gate's look before
      // asking and its look afterwards. It is set afresh for each step: after a step that closed
      // the pane, the next one runs with an open pane and shows that no mark was left.
      bool open = !s.closed_before;
      std::string calls;
      Outcome got = gate.Run(
          [&] { return open; }, [&] { return s.frontmost; },
          [&] {
            calls += "a";
            if (s.nested) {
              calls += "[";
              // Enters the same gate again from inside its own prompt. This request is open,
              // frontmost and would be consented to, so the pending prompt is the one reason left
              // to refuse it.
              EXPECT_EQ(gate.Run([] { return true; }, [] { return true; },
                                 [&] { calls += "a"; return true; }, [&] { calls += "y"; },
                                 [&] { calls += "n"; }),
                        Outcome::kDenied);
              calls += "]";
            }
            if (s.closes_during_prompt) open = false;
            return s.consent;
          },
          [&] { calls += "y"; }, [&] { calls += "n"; });
      EXPECT_EQ(got, s.want);
      EXPECT_EQ(calls, s.want_calls);
      // Must hold on each path out of Run, also when the pane closed during the prompt: a gate
      // left pending would refuse all later requests of its pane.
      EXPECT_FALSE(gate.pending());
    }
  }
}

TEST(ProgramClipboard, RoutesAndThePasteRecord) {
  using Clock = ProgramClipboard::Clock;
  // Read once and passed in, so the ages in the table are exact: 10'000 ms is still inside the
  // limit, however slowly the test runs.
  const Clock::time_point now = Clock::now();
  const auto ms = [](int n) { return std::chrono::milliseconds(n); };
  // The record must match the change count and have an age from 0 to 10 s. The paste in the future
  // has an age of -1000 ms, which a bare "at most 10 s" would accept, hence its own row. The first
  // row has no record at all: the user's action is enough alone.
  struct Case {
    std::string name;
    bool user_action;
    std::optional<ProgramClipboard::UserPaste> last;
    int64_t change_count;
    Route want;
  } cases[] = {
      {"the user's action", true, std::nullopt, 1, Route::kUser},
      {"no paste yet", false, std::nullopt, 1, Route::kProgram},
      {"just pasted", false, ProgramClipboard::UserPaste{1, now - ms(10)}, 1, Route::kAfterPaste},
      {"10.0 s after", false, ProgramClipboard::UserPaste{1, now - ms(10'000)}, 1, Route::kAfterPaste},
      {"10.5 s after", false, ProgramClipboard::UserPaste{1, now - ms(10'500)}, 1, Route::kProgram},
      {"something else copied since", false, ProgramClipboard::UserPaste{1, now - ms(10)}, 2, Route::kProgram},
      {"a paste in the future", false, ProgramClipboard::UserPaste{1, now + ms(1000)}, 1, Route::kProgram},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgramClipboard::RouteFor(c.user_action, c.last, c.change_count, now), c.want) << c.name;
  }
  // Its count and time both differ from the 3 and now passed below, so a record that was kept can
  // be told from one that was renewed.
  std::optional<ProgramClipboard::UserPaste> before = ProgramClipboard::UserPaste{1, now - ms(5)};
  EXPECT_EQ(ProgramClipboard::NextPasteRecord(Route::kUser, false, before, 3, now),
            (ProgramClipboard::UserPaste{3, now}));
  EXPECT_EQ(ProgramClipboard::NextPasteRecord(Route::kUser, true, before, 3, now), std::nullopt);
  EXPECT_EQ(ProgramClipboard::NextPasteRecord(Route::kProgram, false, before, 3, now), before);
  // A read after a paste doesn't renew the record; otherwise a program could stretch its ten
  // seconds without end by reading again and again.
  EXPECT_EQ(ProgramClipboard::NextPasteRecord(Route::kAfterPaste, false, before, 3, now), before);
}

TEST(ProgramClipboard, WhatIsServedSharedAndStored) {
  const std::map<std::string, std::string> board = {
      {"text/html", "<b>x</b>"}, {"text/plain", "x"}, {"image/png", "PNG"}};
  // Counts the calls of data, since a type that was asked for in vain leaves no trace in what
  // Serve returns.
  int asked = 0;
  ProgramClipboard::Data data = [&](const std::string& mime) -> std::optional<std::string> {
    ++asked;
    auto it = board.find(mime);
    if (it == board.end()) return std::nullopt;
    return it->second;
  };
  using Contents = std::vector<ClipboardContent>;
  using Types = std::vector<std::string>;
  // The requested and available types vary independently, and want_listed stays empty where list
  // is false. In the second row "text/plain" is requested twice but served once, at its first
  // place. "STRING" alone is listed as "text/plain", the one name a program is shown for text.
  struct Case {
    std::string name;
    Types requested;
    Route route;
    bool list;
    Types available;
    Contents want;
    Types want_listed;
  } cases[] = {
      {"program: text alone", {"text/html", "text/plain"}, Route::kProgram, false, {"text/html", "text/plain"},
       {{"text/plain", "x"}}, {}},
      {"after paste: both, in the requested order", {"text/plain", "text/html", "text/plain"}, Route::kAfterPaste,
       false, {"text/html", "text/plain"}, {{"text/plain", "x"}, {"text/html", "<b>x</b>"}}, {}},
      {"user listing: every type", {"image/png"}, Route::kUser, true, {"image/png", "text/plain"},
       {{"image/png", "PNG"}}, {"image/png", "text/plain"}},
      {"program listing: text only", {}, Route::kProgram, true, {"image/png", "text/plain"}, {}, {"text/plain"}},
      {"after-paste listing of STRING alone", {}, Route::kAfterPaste, true, {"STRING"}, {}, {"text/plain"}},
      {"program image read: nothing", {"image/png"}, Route::kProgram, true, {"image/png", "text/plain"}, {},
       {"text/plain"}},
      {"available but without data", {"text/rtf"}, Route::kUser, false, {"text/rtf"}, {}, {}},
  };
  for (const Case& c : cases) {
    auto [contents, listed] = ProgramClipboard::Serve(c.requested, c.route, c.list, c.available, data);
    EXPECT_EQ(contents, c.want) << c.name;
    EXPECT_EQ(listed, c.want_listed) << c.name;
  }
  // The table above has already called data, so the count starts again. The board has no
  // "image/gif" either, so the contents would be empty in any case and the count alone shows
  // whether data was asked.
  asked = 0;
  ProgramClipboard::Serve({"image/gif"}, Route::kUser, false, {"text/plain"}, data);
  EXPECT_EQ(asked, 0) << "a type not available is never asked for";

  // The image comes first and the text has another of the text type names, so the results show
  // both that the image is passed over and that the text is renamed to "text/plain".
  const Contents image_then_text = {{"image/png", "PNG"}, {"UTF8_STRING", "t"}};
  EXPECT_EQ(ProgramClipboard::Shared(image_then_text), (Contents{{"text/plain", "t"}}));
  EXPECT_EQ(ProgramClipboard::Shared({{"image/png", "PNG"}}), Contents{});
  EXPECT_EQ(ProgramClipboard::Text(image_then_text), "t");
  // The byte 0xff occurs nowhere in UTF-8, so the first text fails, and the valid "ok" after it
  // must not take its place.
  EXPECT_EQ(ProgramClipboard::Text({{"text/plain", "\xff"}, {"STRING", "ok"}}), std::nullopt);
  // The allowed text replaces the contents, whose own text is "t". The next two lines have no
  // allowed text and differ in user_action alone: true keeps the image, false reduces the contents
  // to their text.
  EXPECT_EQ(ProgramClipboard::ItemsToStore(image_then_text, "allowed", false), (Contents{{"text/plain", "allowed"}}));
  EXPECT_EQ(ProgramClipboard::ItemsToStore(image_then_text, std::nullopt, true), image_then_text);
  EXPECT_EQ(ProgramClipboard::ItemsToStore(image_then_text, std::nullopt, false), (Contents{{"text/plain", "t"}}));
  EXPECT_EQ(ProgramClipboard::ItemsToStore({{"image/png", "PNG"}}, std::nullopt, false), Contents{});
}

// Each request is answered once: the first answer wins, a moved-from
// request answers nothing, and a dropped one is denied.
TEST(ClipboardRequests, AnsweredExactlyOnce) {
  // Declared outside the blocks below, whose closing braces destroy the requests: a denial made on
  // destruction is recorded here too, before the comparison at the end.
  std::vector<std::string> answers;
  // The callback runs after this lambda has returned, so it holds its own copy of tag, while
  // answers is shared by reference.
  auto read = [&](std::string tag) {
    return ClipboardReadRequest(ClipboardLocation::kStandard, {"text/plain"}, false, true,
                                [&answers, tag](bool granted, std::vector<ClipboardContent> contents,
                                                std::vector<std::string>, bool confirmed) {
                                  answers.push_back(tag + (granted ? ":complete" : ":deny") +
                                                    (confirmed ? ",confirmed" : "") +
                                                    (contents.empty() ? "" : "," + contents[0].data));
                                });
  };
  {
    ClipboardReadRequest r = read("a");
    r.Complete({{"text/plain", "x"}}, {}, true);
    r.Deny();
    r.Complete({}, {}, false);
  }
  {
    ClipboardReadRequest r = read("b");
    // At the end of the block both objects are destroyed, yet "b:deny" is expected once: the duty
    // to answer went along with the move.
    ClipboardReadRequest moved = std::move(r);
    EXPECT_TRUE(r.answered());  // NOLINT: the moved-from request is spent
    EXPECT_FALSE(moved.answered());
  }
  {
    // The replaced request is denied during the assignment and not at the end of the block, so
    // "c:deny" comes before "d:complete" in the expected list.
    ClipboardReadRequest r = read("c");
    r = read("d");  // c is dropped: denied
    r.Complete({}, {}, false);
  }
  {
    // Declared before c and w, so it is destroyed after them and their callbacks never write to a
    // dead vector.
    std::vector<std::string> confirms;
    ClipboardConfirmRequest c(ClipboardRequest::kPaste, {{"text/plain", "ls\n"}}, {"text/plain"},
                              [&](bool granted, std::vector<ClipboardContent>, std::vector<std::string>) {
                                confirms.push_back(granted ? "complete" : "deny");
                              });
    ClipboardWriteRequest w(ClipboardLocation::kStandard, {}, false,
                            [&](bool stored) { confirms.push_back(stored ? "stored" : "refused"); });
    w.Deny();
    w.Complete();
    c.Complete(c.contents(), c.available());
    c.Deny();
    // The order is that of the answers, not of construction: w was denied first. The later
    // w.Complete() and c.Deny() add nothing.
    EXPECT_EQ(confirms, (std::vector<std::string>{"refused", "complete"}));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"a:complete,confirmed,x", "b:deny", "c:deny", "d:complete"}));
}

TEST(Paste, SafetyAndBytes) {
  // The columns plain and bracketed are the bytes sent without and with the paste markers.
  // Unbracketed, a line break of either kind becomes one "\r", so "a\r\nb" gives "a\rb";
  // bracketed, line breaks stay and end markers inside the text are removed. In the nested row,
  // taking out the inner marker joins "\x1b[20" and "1~" into a new one, which must go as well,
  // leaving "rm".
  struct Case {
    std::string text;
    bool safe;
    std::string plain;
    std::string bracketed;
  } cases[] = {
      {"echo hi", true, "echo hi", "\x1b[200~echo hi\x1b[201~"},
      {"ls\n", false, "ls\r", "\x1b[200~ls\n\x1b[201~"},
      {"a\r\nb", false, "a\rb", "\x1b[200~a\r\nb\x1b[201~"},
      {"x\ry", false, "x\ry", "\x1b[200~x\ry\x1b[201~"},
      {"a\x1b[201~b", false, "a\x1b[201~b", "\x1b[200~ab\x1b[201~"},
      // Taking one marker out must not leave another behind.
      {"\x1b[20\x1b[201~1~rm", false, "\x1b[20\x1b[201~1~rm", "\x1b[200~rm\x1b[201~"},
      {"", true, "", "\x1b[200~\x1b[201~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PasteIsSafe(c.text), c.safe) << testing::PrintToString(c.text);
    EXPECT_EQ(EncodePaste(c.text, false), c.plain) << testing::PrintToString(c.text);
    EXPECT_EQ(EncodePaste(c.text, true), c.bracketed) << testing::PrintToString(c.text);
  }
}

TEST(Osc52, Parse) {
  // The last two rows straddle the limit of 10, which counts decoded bytes: 16 base64 characters
  // give 12 bytes and are too large, while 14 with "==" are just as long but give 10 and pass. An
  // empty payload is a write of empty text, not an error.
  struct Case {
    std::string request;
    Osc52::Kind kind;
    ClipboardLocation location = ClipboardLocation::kStandard;
    std::string text = {};
  } cases[] = {
      {"c;?", Osc52::kRead},
      {";?", Osc52::kRead},
      {"p;?", Osc52::kRead, ClipboardLocation::kSelection},
      {"s0;aGk=", Osc52::kWrite, ClipboardLocation::kSelection, "hi"},
      {"c;aGk=", Osc52::kWrite, ClipboardLocation::kStandard, "hi"},
      {"c;", Osc52::kWrite, ClipboardLocation::kStandard, ""},
      {"c;a@Gk", Osc52::kBadBase64},
      {"aGk=", Osc52::kMalformed},
      {"c;" + std::string(16, 'A'), Osc52::kTooLarge},  // 12 bytes
      {"c;" + std::string(14, 'A') + "==", Osc52::kWrite, ClipboardLocation::kStandard, std::string(10, '\0')},
  };
  for (const Case& c : cases) {
    Osc52 r = ParseOsc52(c.request, 10);
    EXPECT_EQ(r.kind, c.kind) << c.request;
    // The location is compared for reads and writes alone, as the rows that fail don't state one.
    // The text is compared for all kinds, so a read or a failed parse must leave it empty.
    if (r.kind == Osc52::kRead || r.kind == Osc52::kWrite) EXPECT_EQ(r.location, c.location) << c.request;
    EXPECT_EQ(r.text, c.text) << c.request;
  }
}

}  // namespace
}  // namespace corvane::vitrel
