/*
 * Drives one watch through a file change, a canceled context and a passing deadline, on a real
 * temporary folder.
 */
#include "core/internal/cli/folder_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/internal/testsupport/temp_dir.h"

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;

TEST(FolderWatch, WakesOnAChangeAndEndsWithTheContext) {
  testsupport::TempDir dir;
  const std::string& tmpl = dir.path();
  FolderWatch watch(tmpl);

  // The watch already exists, so a write that comes before Wait is queued and still wakes it.
  std::thread writer([&] { std::ofstream(tmpl + "/orvikd.sock") << "x"; });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(watch.Wait(ctx::Background()).ok());
  writer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, FolderWatch::kBackstop + 5s);

  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_EQ(watch.Wait(c), ctx::ErrCanceled);
  auto [short_ctx, stop] = ctx::WithTimeout(ctx::Background(), 10ms);
  // Wait may return without error on an event or the backstop, so it is called again until the
  // deadline shows.
  while (watch.Wait(short_ctx).ok()) {
  }
  EXPECT_EQ(short_ctx.Err(), ctx::ErrDeadlineExceeded);
}

}  // namespace
}  // namespace corvane::cli
