/*
 * Checks two routes from a protobuf message to JSON against each other: the walk in MessageJson
 * and protobuf's own printer behind MessageJsonViaProtobuf. One test builds messages from a table
 * and wants equal values and equal indented text; the other sets timestamps out of range and wants
 * the same error message from both. The printer is the reference, so a case holds only its input
 * and no expected JSON. A further kind of field is covered by adding a message to the table.
 */
#include "core/internal/cli/message_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "corvane/v1/event.pb.h"
#include "corvane/v1/layout.pb.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/usage.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::cli {
namespace {

// Mixes ordinary values with ones that are easy to get wrong: fields explicitly set to their
// default (exit code 0, the unspecified end reason), text that needs escapes, and timestamps with
// and without a fraction.
v1::Session FullSession() {
  v1::Session s;
  s.set_id("s1");
  s.set_workspace_id("w1");
  s.set_role(v1::SESSION_ROLE_AGENT);
  s.set_agent_kind("claude");
  s.add_command("sleep");
  s.add_command("100 000");
  s.set_cwd("/home/u/p");
  s.add_env_keys("HOME");
  s.set_status(v1::SESSION_STATUS_IDLE);
  s.set_exit_code(0);
  // Tab, quotes and backslash must be escaped in JSON; the two bytes \xc3\xa9 are one UTF-8
  // character, and the angle brackets are ones that some JSON writers escape and others do not.
  s.set_title("t\t\"quoted\" \xc3\xa9 \\ <b>");
  s.set_attaches(3);
  s.set_io_socket("/run/s1.io");
  s.mutable_created_at()->set_seconds(1765000000);
  // mutable_ended_at makes the message present even though its seconds are 0, so it stands for
  // 1970-01-01T00:00:00Z and not for null.
  s.mutable_ended_at()->set_seconds(0);
  s.mutable_status_at()->set_seconds(1765000001);
  // Five nanoseconds need all nine fraction digits, .000000005, zeros in front included.
  s.mutable_status_at()->set_nanos(5);
  s.set_attention(true);
  s.set_display_title("d");
  s.set_end_reason(v1::SESSION_END_REASON_UNSPECIFIED);
  return s;
}

// The walk must give exactly what protobuf's own printer gives.
TEST(MessageJson, SameAsProtobufsPrinter) {
  struct Case {
    std::string name;
    // Builds a fresh message for its case; the makers return different message types, which all
    // convert to a pointer to the common base.
    std::function<std::unique_ptr<google::protobuf::Message>()> make;
  };
  // Returns a maker for the table. The ratio is captured by value because this call has returned
  // by the time the loop runs the maker.
  auto layout_with_ratio = [](double ratio) {
    return [ratio] {
      auto layout = std::make_unique<v1::PaneLayout>();
      layout->set_schema(1);
      layout->mutable_root()->mutable_split()->set_ratio(ratio);
      return layout;
    };
  };
  // Replaces only the fraction of created_at. The JSON form has 3, 6 or 9 fraction digits, so
  // 120000000 gives .120, 120304000 gives .120304 and 999999999 keeps all nine.
  auto session_with_nanos = [](int32_t nanos) {
    return [nanos] {
      auto s = std::make_unique<v1::Session>(FullSession());
      s->mutable_created_at()->set_nanos(nanos);
      return s;
    };
  };
  const Case cases[] = {
      {"empty session", [] { return std::make_unique<v1::Session>(); }},
      {"every session field set", [] { return std::make_unique<v1::Session>(FullSession()); }},
      {"a list of sessions",
       [] {
         auto r = std::make_unique<v1::ListSessionsResponse>();
         for (int i = 0; i < 3; ++i) *r->add_sessions() = FullSession();
         // An empty session after three full ones, so that unset fields are compared inside a list
         // element too.
         r->add_sessions();
         return r;
       }},
      {"milliseconds", session_with_nanos(120000000)},
      {"microseconds", session_with_nanos(120300000 + 4000)},
      {"nanoseconds", session_with_nanos(999999999)},
      {"the first timestamp there is",
       [] {
         auto s = std::make_unique<v1::Session>();
         // 0001-01-01T00:00:00Z, the lower end of what a Timestamp may hold; one second less is in
         // the error test below.
         s->mutable_created_at()->set_seconds(-62135596800);
         return s;
       }},
      {"the last timestamp there is",
       [] {
         auto s = std::make_unique<v1::Session>();
         // 9999-12-31T23:59:59Z, the upper end of the range.
         s->mutable_created_at()->set_seconds(253402300799);
         return s;
       }},
      {"an enum number the schema does not name",
       [] {
         auto s = std::make_unique<v1::Session>();
         s->set_status(static_cast<v1::SessionStatus>(42));
         s->set_role(static_cast<v1::SessionRole>(-3));
         return s;
       }},
      {"map sorted, oneof members only when set",
       [] {
         auto r = std::make_unique<v1::CreateSessionRequest>();
         // Inserted out of order on purpose; sorted by bytes the keys are the empty one, A, B,
         // PATH, a, with capitals before small letters.
         for (const char* key : {"PATH", "B", "A", "a", ""}) (*r->mutable_env())[key] = key;
         // A oneof member set to an empty string is still set and has to appear; the third
         // attachment below sets no member and must show none.
         r->add_attachments()->set_staged_id("");
         r->add_attachments()->set_path("/tmp/x");
         r->add_attachments();
         r->mutable_placement();
         return r;
       }},
      {"ratio 0.5", layout_with_ratio(0.5)},
      {"ratio 0.1", layout_with_ratio(0.1)},
      {"ratio a third", layout_with_ratio(1.0 / 3)},
      {"ratio 1e30", layout_with_ratio(1e30)},
      {"ratio 123456789012345680", layout_with_ratio(123456789012345680.0)},
      {"ratio smallest", layout_with_ratio(std::numeric_limits<double>::denorm_min())},
      {"ratio largest", layout_with_ratio(std::numeric_limits<double>::max())},
      {"ratio minus zero", layout_with_ratio(-0.0)},
      {"ratio NaN", layout_with_ratio(std::nan(""))},
      {"ratio infinite", layout_with_ratio(-std::numeric_limits<double>::infinity())},
      {"64-bit numbers as strings",
       [] {
         auto t = std::make_unique<v1::UsageTotals>();
         // Above 2^53, where a JSON number read as a double would lose digits; the 32-bit minimum
         // two lines down stays a plain number.
         t->mutable_tokens()->set_input(std::numeric_limits<int64_t>::max());
         t->mutable_tokens()->set_output(-1);
         t->set_imported_sessions(std::numeric_limits<int32_t>::min());
         t->set_cache_hit_ratio(0.87654321);
         t->mutable_cost()->add_unpriced_models("m");
         return t;
       }},
      {"unsigned 64-bit",
       [] {
         auto e = std::make_unique<v1::Event>();
         e->set_seq(std::numeric_limits<uint64_t>::max());
         return e;
       }},
      // What the walk leaves to protobuf.
      {"bytes",
       [] {
         auto r = std::make_unique<v1::GetLayoutResponse>();
         // The length is given because the first byte is zero and would end the text at once; the
         // four bytes are 00 ff 7b 7d.
         r->set_layout(std::string("\0\xff{}", 4));
         return r;
       }},
      {"a timestamp alone",
       [] {
         auto t = std::make_unique<google::protobuf::Timestamp>();
         t->set_seconds(5);
         return t;
       }},
  };
  for (const Case& c : cases) {
    auto m = c.make();
    auto walked = MessageJson(*m);
    auto printed = MessageJsonViaProtobuf(*m);
    // The reference is checked first, since without it there is nothing to compare with. ASSERT
    // ends the whole test, so later cases do not run after a failure here.
    ASSERT_TRUE(printed.ok()) << c.name << ": " << printed.error();
    ASSERT_TRUE(walked.ok()) << c.name << ": " << walked.error();
    auto a = EncodeJson(*walked, {.indent = true});
    auto b = EncodeJson(*printed, {.indent = true});
    // A value may fail to encode, but then it has to fail for both routes; the texts are compared
    // only where they exist.
    ASSERT_EQ(a.ok(), b.ok()) << c.name;
    if (a.ok()) {
      EXPECT_EQ(*a, *b) << c.name;
    }
    // Compares the values as well as their text, which also covers a case where neither side could
    // be encoded.
    EXPECT_TRUE(*walked == *printed) << c.name;
  }
}

TEST(MessageJson, ProtobufsErrorsKept) {
  // One second before the first timestamp, one second after the last, a negative fraction, and a
  // fraction of a full second, where 999999999 is the most allowed.
  const std::pair<int64_t, int32_t> bad[] = {{-62135596801, 0}, {253402300800, 0}, {0, -1}, {0, 1000000000}};
  for (auto [seconds, nanos] : bad) {
    v1::Session s;
    s.mutable_created_at()->set_seconds(seconds);
    s.mutable_created_at()->set_nanos(nanos);
    auto walked = MessageJson(s);
    auto printed = MessageJsonViaProtobuf(s);
    ASSERT_FALSE(printed.ok()) << seconds << " " << nanos;
    ASSERT_FALSE(walked.ok()) << seconds << " " << nanos;
    EXPECT_EQ(walked.error().message(), printed.error().message());
  }
}

}  // namespace
}  // namespace corvane::cli
