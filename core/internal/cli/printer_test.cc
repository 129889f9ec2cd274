/*
 * Compares the exact text that Printer writes to a string stream, covering tables, JSON documents
 * and write failures. Tests of field presence and ordering go one level lower and look at the
 * value from MessageJson, or its EncodeJson text, without a Printer. The expected strings fix the
 * order of fields, the blanks and the final line feed, so a change in layout or in a message's
 * fields shows up here.
 */
#include "core/internal/cli/printer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/internal/cli/message_json.h"
#include "corvane/v1/layout.pb.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/system.pb.h"

namespace corvane::cli {
namespace {

// The printer holds the address of out in the same struct. Members are initialised in declaration
// order, so out stays first.
struct Output {
  std::ostringstream out;
  Printer printer{.JSON = false, .Out = &out};
};

TEST(Table, AlignsEscapedCells) {
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    std::string want;
  };
  // In the first case the widest cells are "alpha" (5) and "setting up" (10), so the columns take
  // 7 and 12 characters. In the third, the escaped "line\nfeed" is 10 characters long and makes
  // its column 12. In the fourth, the accented word has 5 bytes but 3 characters, so its column is
  // 5 wide.
  const Case cases[] = {
      {"aligned by the widest cell plus two, last cell unpadded",
       {"NAME", "STATUS", "PATH"},
       {{"alpha", "ready", "/a"}, {"b", "setting up", "/bb"}},
       "NAME   STATUS      PATH\n"
       "alpha  ready       /a\n"
       "b      setting up  /bb\n"},
      {"no rows: the header line alone", {"KEY", "VALUE"}, {}, "KEY  VALUE\n"},
      {"a tab and a line feed stay in their cell",
       {"A", "B"},
       {{"x\ty", "1"}, {"line\nfeed", "2"}},
       "A           B\n"
       "x\\ty        1\n"
       "line\\nfeed  2\n"},
      {"widths count characters, not bytes",
       {"N", "X"},
       {{"\xc3\xa9t\xc3\xa9", "1"}, {"ab", "2"}},
       "N    X\n"
       "\xc3\xa9t\xc3\xa9  1\n"
       "ab   2\n"},
      {"an empty last cell adds nothing", {"A", "B"}, {{"x", ""}}, "A  B\nx  \n"},
  };
  for (const Case& c : cases) {
    // A fresh stream for each case keeps the text of earlier ones out of the comparison.
    Output o;
    ASSERT_TRUE(o.printer.Table(c.headers, c.rows).ok());
    EXPECT_EQ(o.out.str(), c.want) << c.name;
  }
}

// Sets only three fields and expects the others as well: strings as "", lists as [], enums by the
// name of their zero value and unset messages as null. The timestamp of 10 seconds is printed as a
// time string ten seconds after the epoch. The unset optional exit_code is missing from this first
// text.
TEST(Message, EveryFieldShownWithNullForUnsetMessages) {
  v1::Session session;
  session.set_id("s1");
  session.set_status(v1::SESSION_STATUS_WORKING);
  session.mutable_created_at()->set_seconds(10);
  Output o;
  ASSERT_TRUE(o.printer.Message(session).ok());
  EXPECT_EQ(o.out.str(),
            "{\n"
            "  \"id\": \"s1\",\n"
            "  \"workspaceId\": \"\",\n"
            "  \"role\": \"SESSION_ROLE_UNSPECIFIED\",\n"
            "  \"agentKind\": \"\",\n"
            "  \"command\": [],\n"
            "  \"cwd\": \"\",\n"
            "  \"envKeys\": [],\n"
            "  \"status\": \"SESSION_STATUS_WORKING\",\n"
            "  \"title\": \"\",\n"
            "  \"attaches\": 0,\n"
            "  \"ioSocket\": \"\",\n"
            "  \"agentSessionId\": \"\",\n"
            "  \"createdAt\": \"1970-01-01T00:00:10Z\",\n"
            "  \"endedAt\": null,\n"
            "  \"statusAt\": null,\n"
            "  \"attention\": false,\n"
            "  \"displayTitle\": \"\",\n"
            "  \"endReason\": \"SESSION_END_REASON_UNSPECIFIED\",\n"
            "  \"restoreOutcome\": \"RESTORE_OUTCOME_UNSPECIFIED\"\n"
            "}\n");

  // An optional field is shown once set, even to its zero value.
  session.set_exit_code(0);
  auto v = MessageJson(session);
  ASSERT_TRUE(v.ok());
  // The assertion stops the test when the field is missing, before the next line uses the pointer.
  ASSERT_NE(v->Find("exitCode"), nullptr);
  EXPECT_EQ(v->Find("exitCode")->text(), "0");
}

// The root holds a split and its first child a pane, so each shows that one member and does not
// list the other. The split's second child is a plain message field left unset, and so appears as
// null.
TEST(Message, NullsAtEveryDepthOneofMembersLeftOut) {
  v1::PaneLayout layout;
  layout.set_schema(1);
  v1::Split* split = layout.mutable_root()->mutable_split();
  split->set_ratio(0.5);
  v1::Pane* pane = split->mutable_first()->mutable_pane();
  pane->set_id("p1");
  pane->add_tabs()->set_id("t1");
  auto v = MessageJson(layout);
  ASSERT_TRUE(v.ok()) << v.error();
  auto text = EncodeJson(*v);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"schema":1,"root":{"split":{"direction":"SPLIT_DIRECTION_UNSPECIFIED","ratio":0.5,)"
                   R"("first":{"pane":{"id":"p1","tabs":[{"id":"t1","sessionId":"","title":""}],"selectedTab":""}},)"
                   R"("second":null}},"zoomedPath":[],"focusedPane":""})");

  // With nothing set, root is an ordinary unset message and is printed as null, not dropped.
  v1::PaneLayout empty;
  auto e = MessageJson(empty);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(*EncodeJson(*e), R"({"schema":0,"root":null,"zoomedPath":[],"focusedPane":""})");
}

TEST(Message, MapEntriesSortedByKey) {
  v1::CreateSessionRequest request;
  // The keys are inserted out of order. Sorting goes by byte value, where capitals come before
  // small letters, so "PATH" precedes "a".
  for (const char* key : {"PATH", "B", "A", "a"}) (*request.mutable_env())[key] = "1";
  auto v = MessageJson(request);
  ASSERT_TRUE(v.ok());
  const Json* env = v->Find("env");
  ASSERT_NE(env, nullptr);
  std::vector<std::string> keys;
  for (const auto& m : env->members()) keys.push_back(m.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "B", "PATH", "a"}));
}

TEST(Message, TextKeptAsWrittenAndUnsetStringShown) {
  v1::Setting setting;
  setting.set_key("a<b>&c");
  Output o;
  ASSERT_TRUE(o.printer.Message(setting).ok());
  EXPECT_EQ(o.out.str(),
            "{\n"
            "  \"key\": \"a<b>&c\",\n"
            "  \"value\": \"\",\n"
            "  \"source\": \"SETTING_SOURCE_UNSPECIFIED\"\n"
            "}\n");
}

TEST(Value, IndentedWithHtmlCharactersEscaped) {
  Output o;
  // Object members keep the order in which they were added, so "name" comes before "fix". The
  // map's entries are given as B, A and come out sorted as A, B.
  Json report =
      Json::Object()
          .Add("checks",
               Json::Array().Push(Json::Object().Add("name", "hooks").Add("fix", "orvik hooks install <orvik>")))
          .Add("env", Json::Map({{"B", "2"}, {"A", "1"}}));
  ASSERT_TRUE(o.printer.Value(report).ok());
  EXPECT_EQ(o.out.str(),
            "{\n"
            "  \"checks\": [\n"
            "    {\n"
            "      \"name\": \"hooks\",\n"
            "      \"fix\": \"orvik hooks install \\u003corvik\\u003e\"\n"
            "    }\n"
            "  ],\n"
            "  \"env\": {\n"
            "    \"A\": \"1\",\n"
            "    \"B\": \"2\"\n"
            "  }\n"
            "}\n");

  // An empty array stays on one line even with indentation on.
  Output empty;
  ASSERT_TRUE(empty.printer.Value(Json::Array()).ok());
  EXPECT_EQ(empty.out.str(), "[]\n");
}

// JSON has no NaN, so encoding fails. The stream is written only after encoding succeeds, which is
// why it must still be empty here.
TEST(Value, EncodingFailureIsReportedAndNothingPrinted) {
  Output o;
  errs::Error err = o.printer.Value(Json::Object().Add("ratio", std::nan("")));
  EXPECT_EQ(err.message(), "encode json: json: unsupported value: NaN");
  EXPECT_EQ(o.out.str(), "");
}

TEST(Printer, WriteErrorsReachTheCommand) {
  std::ostringstream out;
  // Setting badbit up front makes every later write to this stream fail, which stands for a broken
  // output. Table and Value reach the stream by different helpers, so both are tried.
  out.setstate(std::ios::badbit);
  Printer p{.JSON = true, .Out = &out};
  EXPECT_FALSE(p.Table({"A"}, {}).ok());
  EXPECT_FALSE(p.Value(Json(1)).ok());
}

TEST(Printer, FromTheInvocation) {
  std::ostringstream out;
  Invocation inv;
  inv.json = true;
  inv.out = &out;
  Printer p = PrinterFor(inv);
  EXPECT_TRUE(p.JSON);
  // Compares addresses: the Printer must write to the invocation's own stream.
  EXPECT_EQ(p.Out, &out);
}

}  // namespace
}  // namespace corvane::cli
