/*
 * Checks how setting texts are validated, for the most part through Set on settings loaded from a
 * TestEnv. The large test builds a table of key, text and expected outcome, then feeds each row to
 * one settings object and compares what Set returns, what the object reports afterwards and what
 * the stored rows hold. A refused text must leave those rows as they were. The smaller tests cover
 * unknown keys, for Set and Reset alike, and call FormatPrice directly.
 */
#include "core/internal/settings/validate.h"

#include <gtest/gtest.h>

#include "core/internal/settings/test_env.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::settings {
namespace {

// Counts repetitions, not bytes: repeating the two-byte "é" 64 times gives 128 bytes but 64
// characters, which shows that the name limit counts characters.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// "a1.app,a2.app,..." with n distinct ids.
std::string BundleIDs(int n, const std::string& sep = ",") {
  std::string out;
  // The separator goes in front of each id but the first, so BundleIDs(2, " , ") gives "a1.app ,
  // a2.app" with nothing trailing. The conditional needs its parentheses, since + binds tighter
  // than ?:.
  for (int i = 1; i <= n; ++i) out += (i > 1 ? sep : "") + "a" + std::to_string(i) + ".app";
  return out;
}

struct Case {
  std::string key;
  std::string text;
  std::string want;  // the stored normal form, or the whole error text
  bool ok;
};

Case Good(std::string key, std::string text, std::string want) { return {key, text, want, true}; }
Case Bad(std::string key, std::string text, std::string want) { return {key, text, want, false}; }

TEST(Validate, EveryKeyNormalisesGoodTextsAndRefusesBadOnes) {
  const std::string bools[] = {"shell_integration",     "confirm_busy_close", "terminal_theme",
                               "confirm_clipboard_write", "notifications",      "pricing.auto_update"};
  std::vector<Case> cases;
  for (const std::string& key : bools) {
    cases.push_back(Good(key, "false", "false"));
    cases.push_back(Good(key, "true", "true"));
    cases.push_back(Bad(key, "TRUE", key + R"(: settings: invalid value: "TRUE": want true or false)"));
  }
  const std::string age = "attachment_max_age: settings: invalid value: ";
  const std::string apps = "open_in_apps: settings: invalid value: ";
  const std::string name = "plans.claude.name: settings: invalid value: ";
  const std::string price = "plans.claude.price: settings: invalid value: ";
  // A price is refused with this text when its form is wrong, as for "-5", "1e3" or "5.", and with
  // up_to when the form is right but the amount is over the limit, as for "100000.01".
  const std::string two_decimals = ": want a price in dollars, such as 200, with at most two decimals";
  const std::string up_to = ": want a price in dollars, such as 200, up to 100000";
  const std::string example = ": want bundle ids such as com.microsoft.VSCode";
  // A hex escape takes in as many hex digits as follow it, so "a\xc2\x85" "b" is split to keep the
  // b a character of its own. Shortened messages quote 64 bytes: "a b" repeated 21 times is 63
  // bytes, and the extra "a" makes 64. The limit of 50 bundle ids applies after repeats are
  // dropped, so 50 ids followed by a1.app and a50.app again still pass.
  cases.insert(cases.end(), {
      Bad("shell_integration", "yes", R"(shell_integration: settings: invalid value: "yes": want true or false)"),
      Bad("notifications", "", R"(notifications: settings: invalid value: "": want true or false)"),
      Bad("terminal_theme", " true", R"(terminal_theme: settings: invalid value: " true": want true or false)"),

      Good("attachment_max_age", "48h", "48h0m0s"),
      Good("attachment_max_age", "90m", "1h30m0s"),
      Good("attachment_max_age", "1h", "1h0m0s"),
      Good("attachment_max_age", "720h", "720h0m0s"),
      Good("attachment_max_age", "3600s", "1h0m0s"),
      Bad("attachment_max_age", "30m", age + R"("30m": want between 1h0m0s and 720h0m0s)"),
      Bad("attachment_max_age", "721h", age + R"("721h": want between 1h0m0s and 720h0m0s)"),
      Bad("attachment_max_age", "-2h", age + R"("-2h": want between 1h0m0s and 720h0m0s)"),
      Bad("attachment_max_age", "1d", age + R"("1d": want a duration such as 24h)"),
      Bad("attachment_max_age", "24", age + R"("24": want a duration such as 24h)"),
      Bad("attachment_max_age", "", age + R"("": want a duration such as 24h)"),

      Good("open_in_apps", "", ""),
      Good("open_in_apps", " , ,", ""),
      Good("open_in_apps", "a.b,  c.d ,,a.b", "a.b,c.d"),
      Good("open_in_apps", "\xc2\xa0" "com.a_b-c\t", "com.a_b-c"),  // no-break space and tab trimmed
      Good("open_in_apps", Repeat("x", 255), Repeat("x", 255)),
      Good("open_in_apps", BundleIDs(50, " , "), BundleIDs(50)),
      Good("open_in_apps", BundleIDs(50) + ",a1.app,a50.app", BundleIDs(50)),  // repeats do not count
      Bad("open_in_apps", BundleIDs(51), apps + "51 bundle ids: want at most 50"),
      Bad("open_in_apps", "a.b,com.x y", apps + R"("com.x y")" + example),
      Bad("open_in_apps", Repeat("x", 256), apps + '"' + Repeat("x", 64) + "\"... (256 bytes)" + example),
      Bad("open_in_apps", "a..b", apps + R"("a..b")" + example),
      Bad("open_in_apps", ".a", apps + R"(".a")" + example),
      Bad("open_in_apps", "a.", apps + R"("a.")" + example),
      Bad("open_in_apps", "caf\xc3\xa9.app", apps + R"("café.app")" + example),
      Bad("open_in_hidden", "ok.app,no/slash", R"(open_in_hidden: settings: invalid value: "no/slash")" + example),
      Good("open_in_hidden", "com.apple.Terminal", "com.apple.Terminal"),

      Good("plans.claude.name", "Max 20x", "Max 20x"),
      Good("plans.claude.name", "  Pro  ", "  Pro  "),  // kept as given
      Good("plans.claude.name", "", ""),
      Good("plans.claude.name", Repeat("\xc3\xa9", 64), Repeat("\xc3\xa9", 64)),
      Bad("plans.claude.name", Repeat("\xc3\xa9", 65), name + "65 characters, want at most 64"),
      Bad("plans.claude.name", "a\tb", name + "control characters are not allowed"),
      Bad("plans.claude.name", "a\xc2\x85" "b", name + "control characters are not allowed"),  // U+0085
      Bad("plans.claude.name", "a\x7f", name + "control characters are not allowed"),
      Bad("plans.claude.name", "\xff", name + "not valid UTF-8"),
      Good("plans.codex.name", "Plus", "Plus"),

      Good("plans.claude.price", "", ""),
      Good("plans.claude.price", "200.50", "200.5"),
      Good("plans.claude.price", "007", "7"),
      Good("plans.claude.price", "0.10", "0.1"),
      Good("plans.claude.price", "19.99", "19.99"),
      Good("plans.claude.price", "0", "0"),
      Good("plans.claude.price", "100000", "100000"),
      Good("plans.claude.price", "100000.00", "100000"),
      Bad("plans.claude.price", "19.999", price + R"("19.999")" + two_decimals),
      Bad("plans.claude.price", "-5", price + R"("-5")" + two_decimals),
      Bad("plans.claude.price", "1e3", price + R"("1e3")" + two_decimals),
      Bad("plans.claude.price", " 5", price + R"(" 5")" + two_decimals),
      Bad("plans.claude.price", "5.", price + R"("5.")" + two_decimals),
      Bad("plans.claude.price", ".5", price + R"(".5")" + two_decimals),
      Bad("plans.claude.price", "$20", price + R"("$20")" + two_decimals),
      Bad("plans.claude.price", "100001", price + R"("100001")" + up_to),
      Bad("plans.claude.price", "100000.01", price + R"("100000.01")" + up_to),
      // A long value is quoted only in part.
      Bad("plans.claude.price", Repeat("9", 400), price + '"' + Repeat("9", 64) + "\"... (400 bytes)" + up_to),
      Bad("open_in_apps", Repeat("a b", 4000),
          "open_in_apps: settings: invalid value: \"" + Repeat("a b", 21) + "a\"... (12000 bytes)" +
              ": want bundle ids such as com.microsoft.VSCode"),
      Good("plans.codex.price", "20", "20"),

      Good("restore_after_restart", "ask", "ask"),
      Good("restore_after_restart", "never", "never"),
      Good("restore_after_restart", "on_open", "on_open"),
      Bad("restore_after_restart", "Ask",
          R"(restore_after_restart: settings: invalid value: "Ask": want on_open, ask, never)"),
  });

  // All cases share this environment, so values stored by earlier good cases are still present
  // when a later bad one runs.
  TestEnv env;
  auto s = env.Load();
  ASSERT_NE(s, nullptr);
  for (const Case& c : cases) {
    // The cut keeps the trace readable, since one of the texts is 12000 bytes long.
    SCOPED_TRACE(c.key + " = " + c.text.substr(0, 80));
    // Taken anew for each case and before Set, because the rows change as good cases are stored.
    auto before = env.Rows();
    auto v = s->Set(ctx::Background(), c.key, c.text);
    if (c.ok) {
      // A failed ASSERT leaves the whole test, so *v below is read only when there is a value.
      ASSERT_TRUE(v.ok()) << v.error();
      EXPECT_EQ(*v, (Value{c.key, c.want, Source::kStored}));
      // The returned value alone would not show that the change took effect, so the live object
      // and the stored rows are checked as well.
      EXPECT_EQ(s->String(c.key), c.want);
      EXPECT_EQ(env.Rows()[c.key], c.want);
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().message(), c.want);
      EXPECT_TRUE(errs::Is(v.error(), ErrInvalid));
      // Comparing all rows also catches a refusal that touched some other key.
      EXPECT_EQ(env.Rows(), before);
    }
  }
}

TEST(Validate, UnknownKey) {
  TestEnv env;
  auto s = env.Load();
  ASSERT_NE(s, nullptr);
  // "Notifications" differs from a real key only in the case of one letter, and "plans.claude" is
  // only the front part of real keys. The text "true" is one that boolean keys accept, so the
  // refusal must come from the key.
  for (const std::string key : {"foo", "", "Notifications", "plans.claude"}) {
    auto set = s->Set(ctx::Background(), key, "true");
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().message(), "settings: unknown key " + strfmt::Quote(key));
    EXPECT_TRUE(errs::Is(set.error(), ErrUnknownKey));
    auto reset = s->Reset(ctx::Background(), key);
    ASSERT_FALSE(reset.ok());
    EXPECT_TRUE(errs::Is(reset.error(), ErrUnknownKey));
  }
  // Checked after the loop, so no Set or Reset of an unknown key may have left a row behind.
  EXPECT_TRUE(env.Rows().empty());
}

TEST(Validate, FormatPriceHasNoExponent) {
  // Default stream output would give 1e+06 and 1e+21 for the last two values. Both lie above the
  // 100000 that Set accepts, so they are tried on FormatPrice itself. A double holds 1e21 exactly,
  // which is why its digits are a 1 and 21 zeros.
  const std::pair<double, const char*> cases[] = {
      {19.5, "19.5"},   {200, "200"},         {0, "0"}, {0.1, "0.1"},
      {19.99, "19.99"}, {1e6, "1000000"}, {1e21, "1000000000000000000000"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(FormatPrice(v), want) << v;
}

}  // namespace
}  // namespace corvane::settings
