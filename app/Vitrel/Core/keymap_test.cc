/*
 * Checks the path from binding text to layout action: trigger parsing and its canonical form,
 * configuration lines applied in order on top of the defaults, the release of the tab and split
 * defaults, and the conversion of parsed actions to layout actions. The tests are tables of input
 * and expected result, and each failure message carries the input that caused it. Triggers and
 * actions are compared through ToString as well as by value, so the written forms are fixed here
 * too.
 */
#include "app/Vitrel/Core/keymap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::vitrel {
namespace {

using ::testing::HasSubstr;

// Parses a trigger the test takes to be valid. A refusal is recorded as a failure and yields an
// empty Trigger, so the calling test runs on instead of dereferencing an error.
Trigger T(std::string_view text) {
  auto t = Trigger::Parse(text);
  EXPECT_TRUE(t.ok()) << text << ": " << t.error();
  return t.ok() ? *t : Trigger{};
}

// Accepted spellings must reduce to one canonical text, with modifiers in the order super, ctrl,
// alt, shift; refused ones must give the expected message. "cmd+opt+W" covers aliases, order and
// case at once and becomes "super+alt+w".
TEST(Trigger, Parse) {
  struct Case {
    std::string_view text;
    std::string canonical;  // empty: refused, with error below
    std::string error = "";
  };
  const Case cases[] = {
      {"ctrl+shift+c", "ctrl+shift+c"},
      {"Shift+Ctrl+C", "ctrl+shift+c"},  // any order, any case
      {"super+alt+key_w", "super+alt+key_w"},
      {"cmd+opt+W", "super+alt+w"},
      {"control+option+command+t", "super+ctrl+alt+t"},
      {"super+ctrl+=", "super+ctrl+="},
      {"super+ctrl+equal", "super+ctrl+equal"},
      {"super+shift+[", "super+shift+["},
      {"ctrl++", "ctrl++"},
      {"+", "+"},
      {"escape", "escape"},
      {"ctrl+Arrow_Up", "ctrl+arrow_up"},
      {"ctrl+digit_9", "ctrl+digit_9"},
      {"f12", "f12"},
      {"alt+\xC3\x89", "alt+\xC3\xA9"},  // a non-ASCII letter is lowered too
      {"", "", "empty trigger"},
      {"ctrl+", "", "no key"},
      {"hyper+a", "", "unknown modifier \"hyper\""},
      {"ctrl+control+a", "", "repeated modifier"},
      {"ctrl+key_aa", "", "unknown key"},
      {"digit_10", "", "unknown key"},
      {"f0", "", "unknown key"},
      {"ctrl+\t", "", "unknown key"},
      {"ctrl+a+b", "", "unknown modifier \"a\""},
  };
  for (const Case& c : cases) {
    auto t = Trigger::Parse(c.text);
    if (c.canonical.empty()) {
      ASSERT_FALSE(t.ok()) << c.text;
      // Matches a part of the message, so wording around it may change without breaking the table.
      EXPECT_THAT(t.error().message(), HasSubstr(c.error)) << c.text;
    } else {
      ASSERT_TRUE(t.ok()) << c.text << ": " << t.error();
      EXPECT_EQ(t->ToString(), c.canonical) << c.text;
      // The canonical text must parse back to an equal trigger, because LayoutDefaultTriggers
      // hands out ToString results that are later read as configuration.
      EXPECT_EQ(*Trigger::Parse(t->ToString()), *t) << c.text;
    }
  }
  // A character and the physical key that types it stay apart.
  EXPECT_NE(T("ctrl+shift+v"), T("ctrl+shift+key_v"));
}

// The steps share one keymap and build on each other, so their order matters: the second "ctrl+a"
// line has to replace the first, and the refused lines run against a map that already holds
// bindings.
TEST(Keymap, ApplyLinesInOrder) {
  struct Step {
    std::string line;
    std::string error;  // empty: accepted
  };
  const Step steps[] = {
      {"ctrl+a=copy_to_clipboard", ""},
      {"ctrl+a=paste_from_clipboard", ""},  // a later line replaces
      {"performable:ctrl+b=copy_to_clipboard", ""},
      {"global:all:unconsumed:ctrl+g=new_tab", ""},
      {"ctrl+==equalize_splits", ""},  // the trigger is "ctrl+="
      {"==select_all", ""},            // the trigger is "="
      {"ctrl+shift+t=unbind", ""},     // a default one
      {"ctrl+s=search:a=b", ""},       // "=" inside the action
      {"ctrl+n=search:", ""},
      {"ctrl+x=frobnicate", "unknown action \"frobnicate\""},
      {"ctrl+x=new_split:sideways", "bad parameter \"sideways\""},
      {"ctrl+x=goto_tab:0", "bad parameter \"0\""},
      {"ctrl+x=goto_tab", "needs a parameter"},
      {"ctrl+x=new_tab:now", "takes no parameter"},
      {"ctrl+x", "no action"},
      {"sometimes:ctrl+x=new_tab", "unknown flag \"sometimes:\""},
      {"ctrl+a>n=new_tab", "key sequences are not supported"},
      {"", "empty binding"},
  };
  Keymap keys = Keymap::Defaults();
  for (const Step& s : steps) {
    errs::Error err = keys.Apply(s.line);
    if (s.error.empty()) {
      EXPECT_TRUE(err.ok()) << s.line << ": " << err;
    } else {
      EXPECT_THAT(err.message(), HasSubstr(s.error)) << s.line;
    }
  }
  // The refused "ctrl+x" lines fail at different stages, some at the flag or the missing "=",
  // others in the action parser. One lookup covers them all, as no accepted step uses this
  // trigger.
  EXPECT_FALSE(keys.Lookup(T("ctrl+x")));  // no refused line bound anything

  struct Want {
    std::string trigger;
    std::string action;  // empty: unbound
    // Rows without flags expect exactly kConsumed, the value Apply starts from.
    uint8_t flags = kConsumed;
  };
  // The state after all steps. "ctrl+b" keeps kConsumed and gains kPerformable, 1 | 8 = 9, whereas
  // "unconsumed:" took the 1 away from "ctrl+g" and left 2 | 4 = 6.
  const Want wants[] = {
      {"ctrl+a", "paste_from_clipboard"},
      {"ctrl+b", "copy_to_clipboard", kConsumed | kPerformable},
      {"ctrl+g", "new_tab", kAll | kGlobal},
      {"ctrl+=", "equalize_splits"},
      {"=", "select_all"},
      {"ctrl+s", "search:a=b"},
      {"ctrl+n", "search:"},
      {"ctrl+shift+t", ""},
      {"ctrl+shift+c", "copy_to_clipboard"},  // defaults stay otherwise
      {"alt+9", "last_tab"},
  };
  for (const Want& w : wants) {
    const Binding* b = keys.Lookup(T(w.trigger));
    if (w.action.empty()) {
      EXPECT_EQ(b, nullptr) << w.trigger;
      // Goes to the next row, since there is no binding whose action and flags could be compared.
      continue;
    }
    ASSERT_NE(b, nullptr) << w.trigger;
    EXPECT_EQ(b->action.ToString(), w.action) << w.trigger;
    EXPECT_EQ(b->flags, w.flags) << w.trigger;
  }

  ASSERT_TRUE(keys.Apply("clear").ok());
  // Empty means that "clear" took the defaults along with the bindings the steps added.
  EXPECT_TRUE(keys.bindings().empty());
}

// Guards the link between the default table and the released list: once every listed trigger is
// unbound, no remaining binding may convert to a layout action. A new tab or split default that
// the list misses fails here.
TEST(Keymap, ReleasedLayoutTriggersCoverEveryDefaultLayoutBinding) {
  Keymap keys = Keymap::Defaults();
  for (const std::string& t : LayoutDefaultTriggers()) ASSERT_TRUE(keys.Apply(t + "=unbind").ok()) << t;
  for (const auto& [trigger, binding] : keys.bindings()) {
    EXPECT_FALSE(ToLayoutAction(binding.action)) << trigger.ToString() << " " << binding.action.ToString();
  }
  EXPECT_TRUE(keys.Lookup(T("ctrl+shift+c")));  // the edit keys stay

  // Each character trigger comes with its physical form.
  const auto& released = LayoutDefaultTriggers();
  // The samples cover a letter, a digit, the "=" key with its own name, and a chord with three
  // modifiers. "alt+3", for instance, has to bring "alt+digit_3" with it.
  for (const char* pair : {"ctrl+shift+key_t", "alt+digit_3", "ctrl+shift+equal", "ctrl+alt+shift+key_d"}) {
    EXPECT_NE(std::find(released.begin(), released.end(), pair), released.end()) << pair;
  }
  // Fixes the exact text, including the newline after the last line, so that more configuration
  // can follow directly.
  EXPECT_EQ(UnbindLines({"ctrl+tab", "super+t"}), "keybind = ctrl+tab=unbind\nkeybind = super+t=unbind\n");
  EXPECT_EQ(UnbindLines({}), "");
}

// Every action here must parse, and nullopt marks one that is valid but has no layout counterpart.
// That separates "new_split:auto", which parses and converts to nothing, from
// "new_split:sideways", which the parser refuses in the keymap test.
TEST(BindingAction, LayoutActions) {
  using K = LayoutAction::Kind;
  using TK = TabTarget::Kind;
  struct Case {
    std::string action;
    std::optional<LayoutAction> want;
  };
  // "close_tab" and "close_tab:this" expect the same layout action. For tabs, the index is the
  // number as written, 12 for "goto_tab:12", and the previous, next and last targets leave it at
  // 0.
  const Case cases[] = {
      {"new_tab", LayoutAction{K::kNewTab, {}, {}}},
      {"close_tab", LayoutAction{K::kCloseTab, {}, {}}},
      {"close_tab:this", LayoutAction{K::kCloseTab, {}, {}}},
      {"close_tab:other", std::nullopt},
      {"new_split:right", LayoutAction{K::kNewSplit, SplitSide::kRight, {}}},
      {"new_split:down", LayoutAction{K::kNewSplit, SplitSide::kDown, {}}},
      {"new_split:left", LayoutAction{K::kNewSplit, SplitSide::kLeft, {}}},
      {"new_split:up", LayoutAction{K::kNewSplit, SplitSide::kUp, {}}},
      {"new_split:auto", std::nullopt},
      {"goto_split:up", LayoutAction{K::kGotoSplit, SplitSide::kUp, {}}},
      {"goto_split:right", LayoutAction{K::kGotoSplit, SplitSide::kRight, {}}},
      {"goto_split:previous", std::nullopt},
      {"goto_split:next", std::nullopt},
      {"goto_tab:1", LayoutAction{K::kGotoTab, {}, {TK::kIndex, 1}}},
      {"goto_tab:12", LayoutAction{K::kGotoTab, {}, {TK::kIndex, 12}}},
      {"previous_tab", LayoutAction{K::kGotoTab, {}, {TK::kPrevious, 0}}},
      {"next_tab", LayoutAction{K::kGotoTab, {}, {TK::kNext, 0}}},
      {"last_tab", LayoutAction{K::kGotoTab, {}, {TK::kLast, 0}}},
      {"equalize_splits", LayoutAction{K::kEqualize, {}, {}}},
      {"toggle_split_zoom", LayoutAction{K::kToggleZoom, {}, {}}},
      {"copy_to_clipboard", std::nullopt},
      {"paste_from_selection", std::nullopt},
      {"navigate_search:next", std::nullopt},
  };
  for (const Case& c : cases) {
    auto a = BindingAction::Parse(c.action);
    ASSERT_TRUE(a.ok()) << c.action << ": " << a.error();
    // The text must come back as written, so "close_tab:this" keeps its parameter although it
    // converts to the same layout action as "close_tab".
    EXPECT_EQ(a->ToString(), c.action);
    EXPECT_EQ(ToLayoutAction(*a), c.want) << c.action;
  }
}

}  // namespace
}  // namespace corvane::vitrel
