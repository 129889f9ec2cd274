#include "core/internal/log/fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::log::detail {
namespace {

constexpr char kBody[] = R"("level":"WARN","msg":"rejecting connection","err":"peer uid 65534"})"
                         "\n";

clock::Time At(int64_t sec) { return clock::Time::FromUnix(1797448640 + sec, 0); }

std::string Line(int64_t sec, std::string_view body) {
  std::string out;
  AppendLine(out, At(sec), body);
  return out;
}

std::string Counted(int64_t sec, uint64_t n) {
  std::string body = kBody;
  body.resize(body.size() - 2);
  return Line(sec, body) + R"(,"repeated":)" + std::to_string(n) + "}\n";
}

TEST(Fold, RepeatsWithinTheIntervalAreCounted) {
  Fold fold;
  std::string out;
  fold.Add(Level::kWarn, At(0), kBody, out);
  EXPECT_EQ(out, Line(0, kBody));

  // The rest of the first interval: nothing written, whatever the number.
  out.clear();
  for (int i = 0; i < 20000; i++) fold.Add(Level::kWarn, At(i % 9), kBody, out);
  EXPECT_EQ(out, "");

  // The first repeat after it writes the count, itself included.
  fold.Add(Level::kWarn, At(10), kBody, out);
  EXPECT_EQ(out, Counted(10, 20001));

  // A new interval from there; lines below warning pass and keep the run.
  out.clear();
  fold.Add(Level::kWarn, At(12), kBody, out);
  fold.Add(Level::kInfo, At(13), R"("level":"INFO","msg":"x"})" "\n", out);
  fold.Add(Level::kInfo, At(13), R"("level":"INFO","msg":"x"})" "\n", out);
  fold.Add(Level::kWarn, At(14), kBody, out);
  EXPECT_EQ(out, Line(13, R"("level":"INFO","msg":"x"})" "\n") + Line(13, R"("level":"INFO","msg":"x"})" "\n"));

  // A different warning writes the count first.
  out.clear();
  const std::string other = R"("level":"ERROR","msg":"other"})" "\n";
  fold.Add(Level::kError, At(15), other, out);
  EXPECT_EQ(out, Counted(15, 2) + Line(15, other));

  // A repeat after the interval with nothing counted is an ordinary line.
  out.clear();
  fold.Add(Level::kError, At(30), other, out);
  EXPECT_EQ(out, Line(30, other));
  fold.Flush(At(31), out);
  EXPECT_EQ(out, Line(30, other));
}

TEST(Fold, FlushWritesWhatIsHeldBack) {
  Fold fold;
  std::string out;
  fold.Flush(At(0), out);
  EXPECT_EQ(out, "");
  fold.Add(Level::kWarn, At(0), kBody, out);
  fold.Add(Level::kWarn, At(1), kBody, out);
  fold.Add(Level::kWarn, At(2), kBody, out);
  out.clear();
  fold.Flush(At(3), out);
  EXPECT_EQ(out, Counted(3, 2));
  out.clear();
  fold.Flush(At(4), out);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace corvane::log::detail
