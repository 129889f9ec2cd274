/*
 * Checks the enum words and the digit grouping with tables of input and expected text. Most enum
 * names are taken from the generated protobuf code instead of being typed in, so a renamed value
 * shows up here as a changed word.
 */
#include "core/internal/cli/words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "corvane/v1/forge.pb.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/system.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::cli {
namespace {

TEST(EnumWord, WordsOfWireEnums) {
  struct Case {
    std::string name, prefix, want;
  };
  // The prefix is passed separately from the name, so a row can also pair a name with the prefix
  // of another enum, which must then be left in place.
  const Case cases[] = {
      {v1::SessionStatus_Name(v1::SESSION_STATUS_WORKING), "SESSION_STATUS_", "working"},
      {v1::SessionStatus_Name(v1::SESSION_STATUS_LOST), "SESSION_STATUS_", "lost"},
      {v1::SessionRole_Name(v1::SESSION_ROLE_SHELL), "SESSION_ROLE_", "shell"},
      {v1::RestoreOutcome_Name(v1::RESTORE_OUTCOME_FRESH_AFTER_FAILED_RESUME), "RESTORE_OUTCOME_",
       "fresh after failed resume"},
      {v1::WorkspaceStatus_Name(v1::WORKSPACE_STATUS_SETTING_UP), "WORKSPACE_STATUS_", "setting up"},
      {v1::ForgeHostState_Name(v1::FORGE_HOST_STATE_NOT_SET_UP), "FORGE_HOST_STATE_", "not set up"},
      {v1::SettingSource_Name(v1::SETTING_SOURCE_UNSPECIFIED), "SETTING_SOURCE_", ""},
      {v1::SettingSource_Name(v1::SETTING_SOURCE_CONFIG_FILE), "SETTING_SOURCE_", "config file"},
      // Without the prefix: only lower-cased, underscores as spaces.
      {"SETTING_SOURCE_STORED", "SESSION_STATUS_", "setting source stored"},
      // An unknown number prints as digits in JSON; as a word it stays.
      {"7", "SESSION_STATUS_", "7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnumWord(c.name, c.prefix), c.want) << c.name;
  }
}

TEST(Thousands, GroupsOfThree) {
  struct Case {
    int64_t n;
    std::string want;
  };
  // 999 and 1000 sit on either side of the first comma. The smallest int64_t has a magnitude one
  // above the largest, so it cannot be negated in the signed type.
  const Case cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {-1000, "-1,000"},
      {-1234, "-1,234"},
      {1234567, "1,234,567"},
      {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
      {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Thousands(c.n), c.want) << c.n;
  }
}

}  // namespace
}  // namespace corvane::cli
