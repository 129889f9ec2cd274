// TestEnv: a folder of its own with a real store file and a config folder,
// for the registry's tests.
#ifndef CORVANE_SETTINGS_TEST_ENV_H_
#define CORVANE_SETTINGS_TEST_ENV_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/internal/config/user.h"
#include "core/internal/settings/settings.h"
#include "core/internal/store/store.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::settings {

class TestEnv {
 public:
  TestEnv() {
    dir_.Mkdir("config");
    Reopen();
  }
  ~TestEnv() { store_.reset(); }
  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;

  store::Store& store() { return *store_; }

  // Closes the store and opens the same file again, as a daemon restart does.
  void Reopen() {
    store_.reset();
    auto st = store::Store::Open(ctx::Background(), dir_ / "corvane.db", log::Logger());
    EXPECT_TRUE(st.ok()) << st.error();
    if (st.ok()) store_.emplace(std::move(*st));
  }

  void WriteConfig(const std::string& toml) { dir_.Write("config/config.toml", toml); }

  // A registry built as the daemon builds it: from the store and the user file.
  std::unique_ptr<Settings> Load() {
    auto user = config::LoadUser(dir_ / "config", dir_ / "worktrees");
    EXPECT_TRUE(user.ok()) << user.error();
    auto keys = config::LoadUserKeys(dir_ / "config");
    EXPECT_TRUE(keys.ok()) << keys.error();
    if (!user.ok() || !keys.ok()) return nullptr;
    auto s = New(ctx::Background(), &*store_, *keys, *user);
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? std::move(*s) : nullptr;
  }

  // The rows of the settings table.
  std::map<std::string, std::string> Rows() {
    auto rows = store_->Settings().Settings(ctx::Background());
    EXPECT_TRUE(rows.ok()) << rows.error();
    return rows.ok() ? *rows : std::map<std::string, std::string>();
  }

  const std::string& dir() const { return dir_.path(); }

 private:
  testsupport::TempDir dir_;
  std::optional<store::Store> store_;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_TEST_ENV_H_
