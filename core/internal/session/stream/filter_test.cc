/*
 * Feeds terminal output through a QueryRouter in chunks and compares three things with what is
 * expected: the bytes for every terminal, the bytes for the active terminal, and the offsets
 * reported by Waits(). The router carries an unfinished sequence from one Route call to the next,
 * so the order of chunks matters and a case starts with a fresh router. Queries may be dropped,
 * sent to the active terminal alone or passed to both, and Flush hands out what is still held.
 * ColorQuery is tested apart, on single sequences.
 */
#include "core/internal/session/stream/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::session::stream {
namespace {

// ESC and BEL spelled out in the cases.
std::string X(std::string s) {
  // The names are matched as plain letters, three at a time; the extra step of 2 plus the loop's
  // own step skips the whole name. Near the end compare() sees fewer than three characters and
  // cannot match, so no bounds check is needed.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 3, "ESC") == 0) {
      out.push_back('\x1b');
      i += 2;
    } else if (s.compare(i, 3, "BEL") == 0) {
      out.push_back('\x07');
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Output is joined over all chunks, which hides in which call a byte came out; waits keep one
// entry per Route call, empty ones included.
struct Result {
  std::string broadcast, active;
  std::vector<std::vector<size_t>> waits;  // per chunk
};

// Waits() is read after each Route because it tells of the latest chunk alone. The offsets count
// bytes of that input chunk, up to just past the query: for "ESC]1" then "1;?BEL" the second entry
// is 4, although the active output of that call is 7 bytes long.
Result RouteAll(QueryRouter& r, const std::vector<std::string>& chunks) {
  Result res;
  for (const std::string& c : chunks) {
    Routed out = r.Route(loop::Chunk(X(c)));
    res.broadcast += out.broadcast.view();
    res.active += out.active.view();
    res.waits.push_back(r.Waits());
  }
  return res;
}

// Comparing data() pointers rather than text proves that the router hands on the same buffer and
// makes no copy when nothing has to be removed.
TEST(QueryRouter, PlainOutputIsTheSameChunk) {
  QueryRouter r;
  loop::Chunk c(std::string("hello"));
  Routed out = r.Route(c);
  EXPECT_EQ(out.broadcast.view().data(), c.view().data());
  EXPECT_EQ(out.active.view().data(), c.view().data());
  // Sequences that are no queries leave the chunk as it is too.
  loop::Chunk coloured(X("ESC[31mred ESC]0;titleBEL ESC[0m"));
  out = r.Route(coloured);
  EXPECT_EQ(out.broadcast.view().data(), coloured.view().data());
  EXPECT_EQ(out.active.view().data(), coloured.view().data());
}

// Each case gives the chunks, both outputs and the offsets. In "ESC[18tESC[6n" the first query
// goes to the active terminal and ends at byte 5, while the second reaches no terminal and adds no
// offset. An offset is not given for everything that the active terminal alone receives: the OSC
// 52 query has none. Strings cut short by a bare ESC come out closed with "ESC\", as in
// "ESCP1$rmESC[c", where the query after it is still recognised and dropped.
TEST(QueryRouter, Routes) {
  struct Case {
    std::vector<std::string> chunks;
    std::string broadcast, active;
    std::vector<std::vector<size_t>> waits;
  } cases[] = {
      {{"a ESC[c b"}, "a  b", "a  b", {{}}},
      {{"ESC[>0q ESC[5n ESC[6n ESC[?u ESC[?2026$p ESC[4$p"}, "     ", "     ", {{}}},
      {{"ESC[18tESC[6n"}, "", "ESC[18t", {{5}}},
      {{"xESC[?6n"}, "x", "xESC[?6n", {{6}}},
      {{"ESC[14t ESC[16t ESC[19t"}, "  ", "ESC[14t ESC[16t ESC[19t", {{5, 11, 17}}},
      {{"ESC]0;titleBEL"}, "ESC]0;titleBEL", "ESC]0;titleBEL", {{}}},
      {{"ESC]4;1;rgb:ff/00/00BEL"}, "ESC]4;1;rgb:ff/00/00BEL", "ESC]4;1;rgb:ff/00/00BEL", {{}}},
      {{"ESC]4;1;?BEL"}, "", "ESC]4;1;?BEL", {{8}}},
      {{"ESC]11;?ESC\\"}, "", "ESC]11;?ESC\\", {{8}}},
      {{"ESC]10;?;?BEL"}, "", "ESC]10;?;?BEL", {{9}}},
      {{"ESC]21;fg=?BEL"}, "", "ESC]21;fg=?BEL", {{10}}},
      {{"ESC]52;c;?BEL"}, "", "ESC]52;c;?BEL", {{}}},
      {{"ESC]52;c;aGVsbG8=BEL"}, "ESC]52;c;aGVsbG8=BEL", "ESC]52;c;aGVsbG8=BEL", {{}}},
      {{"ESC]1", "1;?BEL"}, "", "ESC]11;?BEL", {{}, {4}}},
      {{"ESC", "[c"}, "", "", {{}, {}}},
      {{"ESCP1$rmESC\\"}, "ESCP1$rmESC\\", "ESCP1$rmESC\\", {{}}},
      {{"ESCP$qmESC\\"}, "", "", {{}}},
      {{"ESCP+q544eESC\\"}, "", "", {{}}},
      {{"ESCP1$rmESC[c"}, "ESCP1$rmESC\\", "ESCP1$rmESC\\", {{}}},
      {{"ESC_Ga=q,i=1;payloadESC\\"}, "", "", {{}}},
      {{"ESC_Ga=T;payloadESC\\"}, "ESC_Ga=T;payloadESC\\", "ESC_Ga=T;payloadESC\\", {{}}},
      {{"ESC[" + std::string(70, '1') + "m"}, "ESC[" + std::string(70, '1') + "m",
       "ESC[" + std::string(70, '1') + "m", {{}}},
      {{"ESCXsosESC[cBEL"}, "ESCXsosESC\\BEL", "ESCXsosESC\\BEL", {{}}},
      {{"ESCX", "sosBEL"}, "ESCXsosBEL", "ESCXsosBEL", {{}, {}}},
      // A held string cancelled by CAN goes to every terminal with it.
      {{"ESC]11;?\x18z"}, "ESC]11;?\x18z", "ESC]11;?\x18z", {{}}},
      // A held OSC query ended by a bare ESC: the active terminal gets it,
      // the next sequence starts with that ESC.
      {{"ESC]11;?ESC[6nz"}, "z", "ESC]11;?ESC\\z", {{7}}},
      {{"ESC]12;?ESC[1m"}, "ESC[1m", "ESC]12;?ESC[1m", {{7}}},
  };
  for (const Case& c : cases) {
    // A new router per case keeps a sequence left open in one case from swallowing the start of
    // the next.
    QueryRouter r;
    Result got = RouteAll(r, c.chunks);
    EXPECT_EQ(got.broadcast, X(c.broadcast)) << c.chunks[0];
    EXPECT_EQ(got.active, X(c.active)) << c.chunks[0];
    EXPECT_EQ(got.waits, c.waits) << c.chunks[0];
    // Nothing may stay held once a case is through, even where the sequence was split over chunks
    // or dropped.
    EXPECT_EQ(r.Flush(), "") << c.chunks[0];
  }
}

// The input mixes dropped, active-only and ordinary sequences, two long ones of 65 and 66 bytes,
// and one with a control byte inside, so that both ways of collecting a sequence must agree on
// each.
TEST(QueryRouter, WholeChunkRoutesAsBytesOneByOne) {
  // Sequences found whole in a chunk are routed as those collected across
  // chunks.
  std::string out = X("aESC[1;31mbESC[cESC[6nESC[18tESC[?6nESC[?2026$pESC[2 qESC[4$p") +
                    X("ESC[" + std::string(62, '1') + "mESC[" + std::string(63, '1') + "m") +
                    X("ESC[1\x01mESC[>0qESC]11;?BELESC[0mz");
  QueryRouter whole;
  // RouteAll runs X again, which changes nothing here since the escapes are already real bytes.
  // They have to be expanded before the split: a lone "E", "S" or "C" would never match.
  Result a = RouteAll(whole, {out});
  QueryRouter bytes;
  std::vector<std::string> ones;
  for (char c : out) ones.emplace_back(1, c);
  Result b = RouteAll(bytes, ones);
  EXPECT_EQ(a.broadcast, b.broadcast);
  EXPECT_EQ(a.active, b.active);
  std::vector<size_t> waits;
  for (size_t i = 0; i < b.waits.size(); ++i) {
    // Chunk i holds the single byte at offset i of the whole output, so adding i turns an offset
    // within that chunk into one within the whole: a query ending in byte 9 gives 9 + 1 = 10.
    for (size_t at : b.waits[i]) waits.push_back(i + at);
  }
  EXPECT_EQ(a.waits[0], waits);
}

TEST(QueryRouter, LongHeldStringPassesAt4096Bytes) {
  QueryRouter r;
  std::string digits(5000, '1');
  // The first chunk holds 4002 bytes, still under 4096; the second takes the string over the
  // limit, and it must come out complete and in order, 5003 bytes in all.
  Result got = RouteAll(r, {"ESC]" + digits.substr(0, 4000), digits.substr(4000) + "BEL"});
  EXPECT_EQ(got.broadcast, X("ESC]" + digits + "BEL"));
  EXPECT_EQ(got.active, got.broadcast);
  // Nothing came out until the limit.
  EXPECT_EQ(r.Route(loop::Chunk(X("ESC]1"))).broadcast.view(), "");
}

TEST(QueryRouter, FlushGivesWhatIsPending) {
  QueryRouter r;
  Routed out = r.Route(loop::Chunk(X("ok ESC]10;")));
  EXPECT_EQ(out.broadcast.view(), "ok ");
  EXPECT_EQ(r.Flush(), X("ESC]10;"));
  // Flush must also end the pending sequence: were the router still inside the OSC string, "after"
  // would be taken as part of it and held.
  out = r.Route(loop::Chunk(std::string("after")));
  EXPECT_EQ(out.broadcast.view(), "after");
}

// The result is the number before the first semicolon, given for the colour sequences whether they
// ask or set, and even without a terminator. No semicolon, an OSC number that is not about
// colours, or a CSI sequence with the same digits gives nullopt.
TEST(ColorQuery, Numbers) {
  struct Case {
    std::string seq;
    std::optional<int> want;
  } cases[] = {
      {"ESC]11;?BEL", 11},
      {"ESC]10;rgb:0000/0000/0000ESC\\", 10},
      {"ESC]4;1;?BEL", 4},
      {"ESC]21;fg=?BEL", 21},
      {"ESC]12;", 12},
      {"ESC]11BEL", std::nullopt},
      {"ESC]52;c;?BEL", std::nullopt},
      {"ESC]0;titleBEL", std::nullopt},
      {"ESC[11;1t", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ColorQuery(X(c.seq)), c.want) << c.seq;
}

}  // namespace
}  // namespace corvane::session::stream
