/*
 * Holds the literal words of RoleWord and StatusWord to what EnumWord derives from the schema's
 * value names.
 */
#include "core/internal/cli/session_words.h"

#include <gtest/gtest.h>

#include "core/internal/cli/words.h"

namespace corvane::cli {
namespace {

// Every value the schema names, and one it does not, gives EnumWord's word.
TEST(SessionWords, SameAsEnumWordOfTheValueName) {
  // Walking the descriptor brings a value added to the schema under test with no edit here.
  const auto* roles = v1::SessionRole_descriptor();
  for (int i = 0; i < roles->value_count(); ++i) {
    auto role = static_cast<v1::SessionRole>(roles->value(i)->number());
    EXPECT_EQ(RoleWord(role), EnumWord(roles->value(i)->name(), "SESSION_ROLE_")) << roles->value(i)->name();
  }
  const auto* statuses = v1::SessionStatus_descriptor();
  for (int i = 0; i < statuses->value_count(); ++i) {
    auto status = static_cast<v1::SessionStatus>(statuses->value(i)->number());
    EXPECT_EQ(StatusWord(status), EnumWord(statuses->value(i)->name(), "SESSION_STATUS_"))
        << statuses->value(i)->name();
  }
  EXPECT_EQ(RoleWord(static_cast<v1::SessionRole>(77)), "");
  EXPECT_EQ(StatusWord(static_cast<v1::SessionStatus>(77)), "");
  // A fixed word checks the result itself, where the loops would pass if both sides were wrong
  // alike.
  EXPECT_EQ(StatusWord(v1::SESSION_STATUS_WORKING), "working");
}

}  // namespace
}  // namespace corvane::cli
