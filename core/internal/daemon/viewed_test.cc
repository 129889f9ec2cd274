#include "core/internal/daemon/viewed.h"

#include <gtest/gtest.h>

namespace corvane::daemon {
namespace {

// The viewed session as the session supervisor would hold it.
class ViewedTest : public ::testing::Test {
 protected:
  errs::Error Set(uint64_t conn, const std::string& id, const ctx::Context& ctx = ctx::Background()) {
    return owner_.Set(
        ctx, conn, id,
        [&]() -> errs::Error {
          if (fail_) return errs::New("session: not found");
          viewed_ = id;
          return {};
        },
        [&] { return viewed_; });
  }

  ViewedOwner owner_;
  std::string viewed_;
  bool fail_ = false;
};

TEST_F(ViewedTest, TheLastSetterOwnsTheValue) {
  ASSERT_TRUE(Set(1, "s1").ok());  // window A
  ASSERT_TRUE(Set(2, "s2").ok());  // window B
  EXPECT_EQ(owner_.Owner(), 2u);

  // A loses focus: its clear is ignored, B's choice stays.
  ASSERT_TRUE(Set(1, "").ok());
  EXPECT_EQ(viewed_, "s2");
  EXPECT_EQ(owner_.Owner(), 2u);

  // A clear from the owner is applied.
  ASSERT_TRUE(Set(2, "").ok());
  EXPECT_EQ(viewed_, "");
  EXPECT_EQ(owner_.Owner(), 0u);
}

TEST_F(ViewedTest, AClearFromAConnectionThatNeverSetAnythingApplies) {
  ASSERT_TRUE(Set(1, "s1").ok());
  ASSERT_TRUE(Set(7, "").ok());  // a command-line call
  EXPECT_EQ(viewed_, "");
  ASSERT_TRUE(Set(0, "s1").ok());  // an unknown connection
  ASSERT_TRUE(Set(0, "").ok());
  EXPECT_EQ(viewed_, "");
}

TEST_F(ViewedTest, AClosedConnectionIsNoLongerASetter) {
  ASSERT_TRUE(Set(1, "s1").ok());
  ASSERT_TRUE(Set(2, "s2").ok());
  owner_.Closed(1);
  // Connection numbers are never reused, but a clear under a forgotten
  // number counts as one from a stranger.
  ASSERT_TRUE(Set(1, "").ok());
  EXPECT_EQ(viewed_, "");
}

TEST_F(ViewedTest, TheOwnersStreamEndingClearsTheValue) {
  ASSERT_TRUE(Set(1, "s1").ok());
  ASSERT_TRUE(Set(2, "s2").ok());
  int cleared = 0;
  owner_.Ended(1, [&] { cleared++; });  // not the owner
  owner_.Ended(0, [&] { cleared++; });  // unknown
  EXPECT_EQ(cleared, 0);
  owner_.Ended(2, [&] {
    cleared++;
    viewed_.clear();
  });
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(viewed_, "");
  EXPECT_EQ(owner_.Owner(), 0u);
}

TEST_F(ViewedTest, AFailedSetLeavesTheOwner) {
  ASSERT_TRUE(Set(1, "s1").ok());
  fail_ = true;
  errs::Error err = Set(2, "s2");
  EXPECT_EQ(err.message(), "session: not found");
  EXPECT_EQ(owner_.Owner(), 1u);
  EXPECT_EQ(viewed_, "s1");
}

TEST_F(ViewedTest, ASetWhoseCallEndedAppliesWithoutOwning) {
  ASSERT_TRUE(Set(1, "s1").ok());
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  ASSERT_TRUE(Set(2, "s2", ended).ok());
  EXPECT_EQ(viewed_, "s2");
  EXPECT_EQ(owner_.Owner(), 0u);
  // Not a setter either: its clear is applied.
  ASSERT_TRUE(Set(2, "").ok());
  EXPECT_EQ(viewed_, "");
}

TEST_F(ViewedTest, MoveRunsUnderTheLock) {
  ASSERT_TRUE(Set(1, "s1").ok());
  owner_.Move([&] { viewed_ = "s1-restored"; });
  EXPECT_EQ(viewed_, "s1-restored");
  EXPECT_EQ(owner_.Owner(), 1u);
}

}  // namespace
}  // namespace corvane::daemon
