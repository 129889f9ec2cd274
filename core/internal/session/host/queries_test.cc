/*
 * Checks the answer count and the colour cache against tables of raw escape sequences. The first
 * table needs no state, while the second runs its queries against one cache filled beforehand. A
 * failing case prints its input with the escapes made readable.
 */
#include "core/internal/session/host/queries.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::session::host {
namespace {

TEST(AttachAnswers, Counts) {
  struct Case {
    std::string input;
    int want;
  } cases[] = {
      {"plain typing", 0},
      {"\x1b[8;24;80t", 1},
      {"\x1b[4;480;640t\x1b[6;16;8t\x1b[9;50;200t", 3},
      {"\x1b[3;1t", 0},
      {"\x1b[12;40R", 1},
      {"\x1b[?12;40R", 1},
      {"\x1b]11;rgb:0000/0000/0000\x1b\\", 1},
      {"\x1b]10;rgb:ffff/ffff/ffff\x07\x1b]4;1;rgb:ff/00/00\x07", 2},
      {"\x1b]11;?\x07", 0},
      {"\x1b]11;\x07", 0},
      {"\x1b]52;c;aGk=\x07", 0},
      {"\x1b]11;rgb:0/0/0", 0},  // no terminator yet
      {"\x1b[1;1R\x1b[8;2", 1},  // a report cut short ends the count
      {"\x1b[8;2", 0},
      {"a\x1b[Ab\x1b[2;3R", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(AttachAnswers(c.input), c.want) << testing::PrintToString(c.input);
}

TEST(ColorCache, AnswersWhatItLearnt) {
  ColorCache cache;
  EXPECT_EQ(cache.Replies("\x1b]11;?\x07"), "");
  // Of these three sequences only the report for 11 is kept: the one for 10 is a query, and 4 lies
  // outside 10 to 12. That is why queries for 10 and 4 get empty replies below.
  cache.Learn("typed\x1b]11;rgb:0000/0000/0000\x1b\\\x1b]10;?\x07\x1b]4;1;rgb:1/2/3\x07");
  struct Case {
    std::string output;
    std::string want;
  } cases[] = {
      {"\x1b]11;?\x07", "\x1b]11;rgb:0000/0000/0000\x07"},
      {"\x1b]11;?\x1b\\", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
      {"\x1b]10;?\x07", ""},     // never reported
      {"\x1b]11;?;?\x07", ""},   // asks for more colours than one
      {"\x1b]4;1;?\x07", ""},
      {"x\x1b]11;?\x07y\x1b]11;?\x07", "\x1b]11;rgb:0000/0000/0000\x07\x1b]11;rgb:0000/0000/0000\x07"},
  };
  for (const Case& c : cases) EXPECT_EQ(cache.Replies(c.output), c.want) << testing::PrintToString(c.output);
  // A second report for the same number replaces the first.
  cache.Learn("\x1b]11;rgb:1111/2222/3333\x07");
  EXPECT_EQ(cache.Replies("\x1b]11;?\x07"), "\x1b]11;rgb:1111/2222/3333\x07");
}

}  // namespace
}  // namespace corvane::session::host
