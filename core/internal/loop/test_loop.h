// Helpers for this package's tests only.
#ifndef CORVANE_LOOP_TEST_LOOP_H_
#define CORVANE_LOOP_TEST_LOOP_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/internal/loop/loop.h"

namespace corvane::loop {

inline std::unique_ptr<Loop> NewLoop() {
  auto lp = Loop::New();
  EXPECT_TRUE(lp.ok()) << lp.error();
  return std::move(*lp);
}

// Stops the loop after a while, so that a test that goes wrong fails rather
// than hangs.
inline void Guard(Loop& lp) {
  lp.After(std::chrono::seconds(20), [&lp] {
    ADD_FAILURE() << "loop still running";
    lp.Stop();
  });
}

}  // namespace corvane::loop

#endif  // CORVANE_LOOP_TEST_LOOP_H_
