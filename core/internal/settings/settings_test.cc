/*
 * Exercises Settings against a real store file and a real config.toml, both in a folder that each
 * test gets from its own TestEnv. Load builds a Settings as at start-up and Reopen closes and
 * reopens the store, so the two together play a restart. Most checks compare three views of a key:
 * the effective value, its Source, and the raw row in the database. Settings keeps a plain pointer
 * to the store, so one loaded before a Reopen must not be used after it.
 */
#include "core/internal/settings/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "core/internal/log/logger.h"
#include "core/internal/settings/test_env.h"
#include "core/internal/testsupport/file.h"

namespace corvane::settings {
namespace {

using std::chrono::hours;

// The value of key as All lists it.
Value Get(const Settings& s, const std::string& key) {
  // A key that All does not list gives an empty Value whose Source is kDefault, so a check of
  // Source alone does not prove that the key exists.
  for (const Value& v : s.All()) {
    if (v.Key == key) return v;
  }
  return Value{};
}

// The context is already canceled when returned, so a store call given it fails at once and the
// tests need no damaged database.
ctx::Context Canceled() {
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  return c;
}

TEST(Settings, FreshSystemHasEveryDefaultInKeyOrder) {
  TestEnv env;
  auto s = env.Load();
  ASSERT_NE(s, nullptr);
  // Listed by key, not in the registry's order, where shell_integration comes first. Adding a
  // setting means adding its row here at its sorted place.
  const std::vector<Value> want = {
      {"attachment_max_age", "24h0m0s", Source::kDefault},
      {"confirm_busy_close", "true", Source::kDefault},
      {"confirm_clipboard_write", "false", Source::kDefault},
      {"notifications", "true", Source::kDefault},
      {"open_in_apps", "", Source::kDefault},
      {"open_in_hidden", "", Source::kDefault},
      {"plans.claude.name", "", Source::kDefault},
      {"plans.claude.price", "", Source::kDefault},
      {"plans.codex.name", "", Source::kDefault},
      {"plans.codex.price", "", Source::kDefault},
      {"pricing.auto_update", "true", Source::kDefault},
      {"restore_after_restart", "on_open", Source::kDefault},
      {"shell_integration", "true", Source::kDefault},
      {"terminal_theme", "true", Source::kDefault},
  };
  EXPECT_EQ(s->All(), want);

  EXPECT_EQ(s->Duration("attachment_max_age"), hours(24));
  EXPECT_TRUE(s->Bool("shell_integration"));
  EXPECT_FALSE(s->Bool("confirm_clipboard_write"));
  EXPECT_EQ(s->String("restore_after_restart"), "on_open");
  // Unknown keys, and texts that are not durations.
  EXPECT_FALSE(s->Bool("nope"));
  EXPECT_EQ(s->String("nope"), "");
  EXPECT_EQ(s->Duration("nope"), clock::Duration::zero());
  // The text "on_open" exists but does not parse as a duration, so this takes the other path to
  // zero than the unknown key above.
  EXPECT_EQ(s->Duration("restore_after_restart"), clock::Duration::zero());
  EXPECT_FALSE(s->Bool("restore_after_restart"));
}

TEST(Settings, StoredValuesSurviveARestartAndResetRestoresTheDefault) {
  TestEnv env;
  {
    // The inner block destroys this Settings before Reopen replaces the store it points to.
    auto s = env.Load();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->Set(ctx::Background(), "attachment_max_age", "48h").ok());
    ASSERT_TRUE(s->Set(ctx::Background(), "confirm_busy_close", "false").ok());
    ASSERT_TRUE(s->Set(ctx::Background(), "plans.claude.price", "200.50").ok());
    ASSERT_TRUE(s->Set(ctx::Background(), "open_in_apps", "b.c, a.b").ok());
  }
  env.Reopen();
  auto s = env.Load();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Duration("attachment_max_age"), hours(48));
  EXPECT_FALSE(s->Bool("confirm_busy_close"));
  // Set stored normal forms, not the typed text: "200.50" lost its trailing zero, and "b.c, a.b"
  // lost its space but kept its order.
  EXPECT_EQ(s->String("plans.claude.price"), "200.5");
  EXPECT_EQ(s->String("open_in_apps"), "b.c,a.b");
  int stored = 0;
  for (const Value& v : s->All()) stored += v.Source == Source::kStored;
  // Exactly the four keys set above; each comparison adds 1 when true.
  EXPECT_EQ(stored, 4);

  auto reset = s->Reset(ctx::Background(), "attachment_max_age");
  ASSERT_TRUE(reset.ok()) << reset.error();
  EXPECT_EQ(*reset, (Value{"attachment_max_age", "24h0m0s", Source::kDefault}));
  // Reset deletes the row instead of writing the default text into it, so a later change of the
  // default would reach this key.
  EXPECT_EQ(env.Rows().count("attachment_max_age"), 0u);
  // Nothing stored: still the default, and no error.
  reset = s->Reset(ctx::Background(), "terminal_theme");
  ASSERT_TRUE(reset.ok()) << reset.error();
  EXPECT_EQ(*reset, (Value{"terminal_theme", "true", Source::kDefault}));

  env.Reopen();
  s = env.Load();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Duration("attachment_max_age"), hours(24));
  EXPECT_EQ(s->String("plans.claude.price"), "200.5");
}

TEST(Settings, TheUserFileWinsOverStoredValuesAndCannotBeChangedHere) {
  TestEnv env;
  {
    auto s = env.Load();
    ASSERT_NE(s, nullptr);
    // Stored while nothing is pinned, so that the file written below has values to shadow.
    ASSERT_TRUE(s->Set(ctx::Background(), "notifications", "true").ok());
    ASSERT_TRUE(s->Set(ctx::Background(), "plans.claude.name", "Old").ok());
  }
  env.WriteConfig(R"(
notifications = false
shell_integration = true

[pricing]
auto_update = false

[plans.claude]
name = "Max 20x"

[plans.codex]
name = "Pro"
price = 200.0
)");
  // The file is read only while a Settings is being built, so the new config.toml needs a new
  // Load.
  auto s = env.Load();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Get(*s, "notifications"), (Value{"notifications", "false", Source::kFile}));
  EXPECT_EQ(Get(*s, "shell_integration"), (Value{"shell_integration", "true", Source::kFile}));
  EXPECT_EQ(Get(*s, "pricing.auto_update"), (Value{"pricing.auto_update", "false", Source::kFile}));
  EXPECT_EQ(Get(*s, "plans.claude.name"), (Value{"plans.claude.name", "Max 20x", Source::kFile}));
  EXPECT_EQ(Get(*s, "plans.codex.name"), (Value{"plans.codex.name", "Pro", Source::kFile}));
  // The file says 200.0; FormatPrice gives the same "200" a stored price would have.
  EXPECT_EQ(Get(*s, "plans.codex.price"), (Value{"plans.codex.price", "200", Source::kFile}));
  // A plan that sets only its name leaves the price free.
  EXPECT_EQ(Get(*s, "plans.claude.price").Source, Source::kDefault);
  EXPECT_EQ(Get(*s, "terminal_theme").Source, Source::kDefault);
  EXPECT_FALSE(s->Bool("notifications"));

  // "true" is valid text for all three keys, even as a plan name, so the refusal can only come
  // from the pin.
  for (const std::string key : {"notifications", "plans.claude.name", "pricing.auto_update"}) {
    auto set = s->Set(ctx::Background(), key, "true");
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().message(), "settings: set in config.toml: " + key);
    EXPECT_TRUE(errs::Is(set.error(), ErrSetInFile));
    auto reset = s->Reset(ctx::Background(), key);
    ASSERT_FALSE(reset.ok());
    EXPECT_EQ(reset.error().message(), "settings: set in config.toml: " + key);
  }
  // Refused before validation: the pinned key's own rules do not matter.
  EXPECT_TRUE(errs::Is(s->Set(ctx::Background(), "notifications", "yes").error(), ErrSetInFile));
  // The values stored earlier stay, shadowed.
  auto rows = env.Rows();
  EXPECT_EQ(rows["notifications"], "true");
  EXPECT_EQ(rows["plans.claude.name"], "Old");

  // Pinning works per key, not per plan: the file names this plan but not its price, so the price
  // can still be set.
  auto price = s->Set(ctx::Background(), "plans.claude.price", "20");
  ASSERT_TRUE(price.ok()) << price.error();
  EXPECT_EQ(*price, (Value{"plans.claude.price", "20", Source::kStored}));
}

TEST(Settings, APricingTableWithoutAutoUpdatePinsNothing) {
  TestEnv env;
  env.WriteConfig("[pricing.models.opus]\ninput = 15.0\n\n[plans.claude]\nprice = 19.5\n");
  auto s = env.Load();
  ASSERT_NE(s, nullptr);
  // Source is what matters here: the reader of the pinned value also falls back to "true" when the
  // field is unset, so the text alone would not reveal a wrong pin.
  EXPECT_EQ(Get(*s, "pricing.auto_update"), (Value{"pricing.auto_update", "true", Source::kDefault}));
  EXPECT_EQ(Get(*s, "plans.claude.price"), (Value{"plans.claude.price", "19.5", Source::kFile}));
  EXPECT_EQ(Get(*s, "plans.claude.name").Source, Source::kDefault);
}

TEST(Settings, StoredValuesAreCheckedAgainAtStart) {
  TestEnv env;
  // Writing straight to the store skips validation. The three rows cover text that is refused,
  // text that is valid but not in normal form, and a key the registry does not know.
  ASSERT_TRUE(env.store().Settings().PutSetting(ctx::Background(), "shell_integration", "TRUE").ok());
  ASSERT_TRUE(env.store().Settings().PutSetting(ctx::Background(), "attachment_max_age", "90m").ok());
  ASSERT_TRUE(env.store().Settings().PutSetting(ctx::Background(), "retired_key", "x").ok());

  std::string log_path = env.dir() + "/warn.log";
  auto logger = log::Logger::Open(log_path);
  ASSERT_TRUE(logger.ok()) << logger.error();
  log::Logger previous = log::Default();
  // The default logger is shared by the whole process, so it is swapped only around Load and put
  // back before the next assertion can end the test.
  log::SetDefault(*logger);
  auto s = env.Load();
  log::SetDefault(previous);
  ASSERT_NE(s, nullptr);

  EXPECT_EQ(Get(*s, "shell_integration"), (Value{"shell_integration", "true", Source::kDefault}));
  EXPECT_EQ(Get(*s, "attachment_max_age"), (Value{"attachment_max_age", "1h30m0s", Source::kStored}));
  std::string text = testsupport::ReadFile(log_path);
  // The log file holds JSON, so the quotes around TRUE inside the message appear escaped.
  EXPECT_NE(text.find(R"("level":"WARN","msg":"ignoring stored setting","key":"shell_integration",)"
                      R"("err":"settings: invalid value: \"TRUE\": want true or false"})"),
            std::string::npos)
      << text;
  // Unknown keys are skipped without a warning, unlike invalid values.
  EXPECT_EQ(text.find("retired_key"), std::string::npos) << text;
  // The rows themselves are left alone.
  auto rows = env.Rows();
  EXPECT_EQ(rows["shell_integration"], "TRUE");
  EXPECT_EQ(rows["attachment_max_age"], "90m");
  EXPECT_EQ(rows["retired_key"], "x");
}

TEST(Settings, AStoreFailureChangesNothing) {
  TestEnv env;
  auto s = env.Load();
  ASSERT_NE(s, nullptr);
  // "ask" differs from the default "on_open", so a failed Reset that still cleared memory would
  // show up below.
  ASSERT_TRUE(s->Set(ctx::Background(), "restore_after_restart", "ask").ok());

  // "never" passes validation, so the error must come from the store, and Set hands it on without
  // putting the key in front.
  auto set = s->Set(Canceled(), "restore_after_restart", "never");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().message(), R"(store setting "restore_after_restart": context canceled)");
  EXPECT_TRUE(errs::Is(set.error(), ctx::ErrCanceled));
  auto reset = s->Reset(Canceled(), "restore_after_restart");
  ASSERT_FALSE(reset.ok());
  EXPECT_TRUE(errs::Is(reset.error(), ctx::ErrCanceled));

  EXPECT_EQ(s->String("restore_after_restart"), "ask");
  EXPECT_EQ(env.Rows()["restore_after_restart"], "ask");

  // Reading the rows is the first thing New does, so the empty key set and default user are never
  // looked at.
  auto fresh = New(Canceled(), &env.store(), {}, config::User());
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error().message().rfind("load settings: ", 0), 0u) << fresh.error();
  EXPECT_TRUE(errs::Is(fresh.error(), ctx::ErrCanceled));
}

// Set and Reset hold the mutex across the database write. If they did not, two threads could write
// rows in one order and update memory in the other, and the final comparison could fail.
TEST(Settings, ConcurrentChangesLeaveMemoryAsTheDatabase) {
  TestEnv env;
  auto s = env.Load();
  ASSERT_NE(s, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 25; ++i) {
        // The hours run from 1 (t = 0, i = 0) to 325 (t = 3, i = 24), inside the allowed 1 to 720,
        // and no two threads use the same value.
        std::string hours_text = std::to_string(1 + t * 100 + i) + "h";
        EXPECT_TRUE(s->Set(ctx::Background(), "attachment_max_age", hours_text).ok());
        // Five resets per thread, at i = 0, 5, 10, 15 and 20, mix deletes in with the writes.
        if (i % 5 == 0) {
          EXPECT_TRUE(s->Reset(ctx::Background(), "attachment_max_age").ok());
        }
        (void)s->All();
        (void)s->Duration("attachment_max_age");
      }
    });
  }
  for (auto& th : threads) th.join();
  auto rows = env.Rows();
  // Without a row the effective value is the default, so that is the text memory must then hold.
  std::string in_db = rows.count("attachment_max_age") ? rows["attachment_max_age"] : "24h0m0s";
  EXPECT_EQ(s->String("attachment_max_age"), in_db);
}

}  // namespace
}  // namespace corvane::settings
