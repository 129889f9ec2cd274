/*
 * Checks the life of a hook event: payload decoding, bounds, the status table and the JSON form.
 * Most tests walk a table of cases, and inputs sit on both sides of a limit so that an off-by-one
 * shows. The payload tests mainly use DecodePayload on strings; one goes through real file
 * descriptors to cover ParsePayload. Expected values are written out here, so a change to a limit
 * or an error text needs a change in these tables too.
 */
#include "core/internal/hooks/event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::hooks {
namespace {

TEST(PayloadTest, BuildsDetailAndMessage) {
  struct Case {
    std::string agent, event, payload, detail, message;
  };
  std::string seventy(70, 'T');
  std::string long_message(250, 'm');
  // The cases separate the agents: a tool name becomes the detail for claude only when it is one
  // of two names, and for codex only on PermissionRequest. The seventy-letter name shows that the
  // cut to 64 reaches the message as well, and the mixed-case keys show that key names ignore
  // letter case while tool names are compared as given.
  const Case cases[] = {
      {"claude", "PreToolUse", R"({"tool_name":"AskUserQuestion"})", "AskUserQuestion", ""},
      {"claude", "PreToolUse", R"({"tool_name":"Bash"})", "", ""},
      {"claude", "Stop", R"({"tool_name":"ExitPlanMode"})", "ExitPlanMode", ""},
      {"claude", "Notification", R"({"notification_type":"idle_prompt","message":"hi"})", "idle_prompt", ""},
      {"claude", "Notification", R"({"notification_type":"permission_prompt","message":"a\u00e9)"
                                 "\"}",
       "permission_prompt", "a\xc3\xa9"},
      {"claude", "Notification", "{\"notification_type\":\"x\",\"message\":\"" + long_message + "\"}", "x",
       std::string(200, 'm')},
      {"codex", "PermissionRequest", R"({"tool_name":"shell"})", "shell", "Codex needs your permission to use shell"},
      {"codex", "PermissionRequest", "{\"tool_name\":\"" + seventy + "\"}", std::string(64, 'T'),
       "Codex needs your permission to use " + std::string(64, 'T')},
      {"codex", "PermissionRequest", "{}", "", "Codex needs your permission"},
      {"codex", "Notification", R"({"notification_type":"x","message":"m"})", "", ""},
      {"codex", "PreToolUse", R"({"TOOL_NAME":"AskUserQuestion"})", "", ""},
      {"claude", "PreToolUse", R"({"Tool_Name":"ExitPlanMode","other":[1,{"a":2}],"message":null})",
       "ExitPlanMode", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.event + " " + c.payload);
    auto parsed = DecodePayload(c.agent, c.event, c.payload);
    EXPECT_TRUE(parsed.error.ok()) << parsed.error;
    EXPECT_EQ(parsed.event.Agent, c.agent);
    EXPECT_EQ(parsed.event.Event, c.event);
    EXPECT_EQ(parsed.event.Detail, c.detail);
    EXPECT_EQ(parsed.event.Message, c.message);
  }
}

TEST(PayloadTest, CopiesIdsAndPaths) {
  // A bare null with spaces around it counts as an empty payload, not as an error.
  EXPECT_TRUE(DecodePayload("claude", "Stop", " null ").error.ok());
  auto parsed = DecodePayload("claude", "Stop",
                              R"({"session_id":"abc","transcript_path":"/t.jsonl","agent_transcript_path":"/a"})");
  ASSERT_TRUE(parsed.error.ok());
  EXPECT_EQ(parsed.event.AgentSessionID, "abc");
  EXPECT_EQ(parsed.event.TranscriptPath, "/t.jsonl");
  EXPECT_EQ(parsed.event.AgentTranscriptPath, "/a");
  EXPECT_EQ(parsed.event.Session, "");
  EXPECT_EQ(parsed.event.AgentPID, 0);
  EXPECT_TRUE(parsed.event.Time.IsZero());
}

TEST(PayloadTest, InvalidUTF8LeavesMessageBeforeCounting) {
  // The bad byte must go before code points are counted. Then the 200 letters fit exactly and the
  // final b is cut; counting the bad byte would leave only 199 letters.
  std::string msg = "\xff" + std::string(200, 'a') + "b";
  auto parsed = DecodePayload("claude", "Notification",
                              "{\"notification_type\":\"n\",\"message\":\"" + msg + "\"}");
  // The reader refuses invalid UTF-8 inside a JSON string only when told to;
  // either way the message never carries an invalid byte.
  EXPECT_EQ(parsed.event.Message.find('\xff'), std::string::npos);
  EXPECT_EQ(CutRunes(msg, 200), std::string(200, 'a'));
}

TEST(PayloadTest, DecodeErrorsKeepAgentAndEvent) {
  struct Case {
    std::string payload;
    std::string error;
  };
  // These cover empty input, valid JSON that is not an object, text that is not JSON, wrong value
  // types and text after the object. Only the prefix is compared, as the rest depends on the
  // cause.
  const Case cases[] = {
      {"", "decode hook payload: "},
      {"[1]", "decode hook payload: "},
      {"not json", "decode hook payload: "},
      {R"({"tool_name":5})", "decode hook payload: "},
      {R"({"message":{"a":1}})", "decode hook payload: "},
      {R"({"tool_name":"x"} junk)", "decode hook payload: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    auto parsed = DecodePayload("codex", "PermissionRequest", c.payload);
    ASSERT_FALSE(parsed.error.ok());
    EXPECT_EQ(parsed.error.message().rfind(c.error, 0), 0u) << parsed.error;
    EXPECT_EQ(parsed.event.Agent, "codex");
    EXPECT_EQ(parsed.event.Event, "PermissionRequest");
    // The message names no tool even for the payload whose tool_name was readable, which shows
    // that the event is built from an empty payload after an error.
    EXPECT_EQ(parsed.event.Message, "Codex needs your permission");
    EXPECT_EQ(parsed.event.Detail, "");
  }
}

TEST(PayloadTest, SizeCapOnARealDescriptor) {
  testsupport::TempDir dir;
  std::string body = R"({"tool_name":"AskUserQuestion","pad":")";
  // The padding leaves room for the closing quote and brace, hence the 2, so this body is exactly
  // at the cap. The next one subtracts 1 and is a single byte over.
  std::string exact = body + std::string(kMaxPayload - body.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kMaxPayload);
  std::string over = body + std::string(kMaxPayload - body.size() - 1, 'x') + "\"}";
  ASSERT_EQ(over.size(), kMaxPayload + 1);

  // A real file makes ParsePayload do its own reading, and the body at the cap must still decode
  // in full.
  std::string path = dir.Write("exact", exact);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto parsed = ParsePayload("claude", "PreToolUse", fd);
  close(fd);
  EXPECT_TRUE(parsed.error.ok()) << parsed.error;
  EXPECT_EQ(parsed.event.Detail, "AskUserQuestion");

  path = dir.Write("over", over);
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  parsed = ParsePayload("claude", "PreToolUse", fd);
  close(fd);
  EXPECT_EQ(parsed.error.message(), "hook payload is over the size cap");
  EXPECT_EQ(parsed.event.Detail, "");
  EXPECT_EQ(parsed.event.Event, "PreToolUse");

  // Reading from descriptor -1 fails, which reaches the read error branch and not the size one.
  parsed = ParsePayload("claude", "Stop", -1);
  EXPECT_EQ(parsed.error.message().rfind("read hook payload: ", 0), 0u) << parsed.error;
}

TEST(BoundTest, Fields) {
  struct Case {
    std::string id;
    bool kept;
  };
  // 128 and 129 characters sit on either side of the length limit. Punctuation is accepted inside
  // an id but not at its start, and a refused id is expected to come back empty, not shortened.
  const Case ids[] = {
      {"a", true},
      {std::string(128, 'a'), true},
      {"A1._:-z", true},
      {std::string(129, 'a'), false},
      {"-abc", false},
      {".abc", false},
      {"a b", false},
      {"a/b", false},
      {"", false},
  };
  for (const Case& c : ids) {
    Event ev;
    ev.AgentSessionID = c.id;
    EXPECT_EQ(Bound(ev).AgentSessionID, c.kept ? c.id : "") << c.id;
  }
  struct PathCase {
    std::string path;
    bool kept;
  };
  // The path with a NUL is given its length of 4, since otherwise the string would end at the NUL
  // and the case would test a plain path. The last two cases set invalid UTF-8 against a valid
  // two-byte character.
  const PathCase paths[] = {
      {std::string(4096, 'p'), true},
      {std::string(4097, 'p'), false},
      {std::string("/a\0b", 4), false},
      {"/a\xff", false},
      {"/caf\xc3\xa9", true},
  };
  for (const PathCase& c : paths) {
    Event ev;
    // Both path fields get the same value because they follow the same rule.
    ev.TranscriptPath = c.path;
    ev.AgentTranscriptPath = c.path;
    Event b = Bound(ev);
    EXPECT_EQ(b.TranscriptPath, c.kept ? c.path : "") << c.path.size();
    EXPECT_EQ(b.AgentTranscriptPath, c.kept ? c.path : "") << c.path.size();
  }

  Event ev;
  // The detail is 65 bytes long, so the cut at 64 leaves half of the last character, which is then
  // dropped.
  ev.Detail = std::string(63, 'd') + "\xc3\xa9";  // é split at byte 64
  // This message has 201 code points in 203 bytes. Keeping 200 code points leaves 201 bytes, which
  // a limit counted in bytes would not allow.
  ev.Message = std::string(199, 'm') + "\xc3\xa9\xc3\xa9";
  ev.Session = "s";
  ev.AgentPID = 42;
  Event b = Bound(ev);
  EXPECT_EQ(b.Detail, std::string(63, 'd'));
  EXPECT_EQ(b.Message, std::string(199, 'm') + "\xc3\xa9");
  EXPECT_EQ(b.Session, "s");
  EXPECT_EQ(b.AgentPID, 42);
}

TEST(StatusTest, Table) {
  struct Case {
    std::string agent, event, detail;
    std::optional<Change> change;
  };
  // An empty From means the change applies whatever the session's status is; the cases that depend
  // on the current status spell out their Change.
  const Change working{"working", ""}, waiting{"waiting", ""}, idle{"idle", ""};
  // Events known to one agent are also tried with the other, as with Interrupt for claude and
  // Notification for codex. The lower-case askuserquestion and stop check that values, unlike JSON
  // keys, must match in letter case.
  const Case cases[] = {
      {"claude", "UserPromptSubmit", "", working},
      {"claude", "PreToolUse", "AskUserQuestion", waiting},
      {"claude", "PreToolUse", "ExitPlanMode", waiting},
      {"claude", "PreToolUse", "", working},
      {"claude", "PreToolUse", "askuserquestion", working},
      {"claude", "PostToolUse", "AskUserQuestion", working},
      {"claude", "Notification", "permission_prompt", waiting},
      {"claude", "Notification", "elicitation_dialog", waiting},
      {"claude", "Notification", "idle_prompt", Change{"idle", "working"}},
      {"claude", "Notification", "auth_success", std::nullopt},
      {"claude", "Stop", "", idle},
      {"claude", "SessionEnd", "", idle},
      {"claude", "SessionStart", "", std::nullopt},
      {"claude", "SubagentStop", "", std::nullopt},
      {"claude", "PermissionRequest", "", std::nullopt},
      {"claude", "Interrupt", "", std::nullopt},
      {"codex", "UserPromptSubmit", "", working},
      {"codex", "PreToolUse", "AskUserQuestion", working},
      {"codex", "PostToolUse", "", working},
      {"codex", "PermissionRequest", "shell", waiting},
      {"codex", "Stop", "", idle},
      {"codex", "Interrupt", "", Change{"idle", "working"}},
      {"codex", "SessionEnd", "", idle},
      {"codex", "SessionStart", "", std::nullopt},
      {"codex", "SubagentStop", "", std::nullopt},
      {"codex", "Notification", "idle_prompt", std::nullopt},
      {"gemini", "Stop", "", std::nullopt},
      {"claude", "stop", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Status(c.agent, c.event, c.detail), c.change) << c.agent << " " << c.event << " " << c.detail;
  }
}

TEST(EventTest, Tables) {
  EXPECT_EQ(ClaudeEvents().size(), 8u);
  EXPECT_EQ(CodexEvents().size(), 9u);
  // Walking the installed list catches an event that is added there without a key of its own.
  for (auto ev : CodexEvents()) EXPECT_FALSE(CodexEventKey(ev).empty()) << ev;
  EXPECT_EQ(CodexEventKey("PermissionRequest"), "permission_request");
  EXPECT_EQ(CodexEventKey("Notification"), "");
  EXPECT_TRUE(Supported("claude"));
  EXPECT_TRUE(Supported("codex"));
  EXPECT_FALSE(Supported("Claude"));
  EXPECT_FALSE(Supported(""));
}

TEST(EventTest, JSONForm) {
  Event bare;
  bare.Session = "s1";
  bare.Agent = "claude";
  bare.Event = "Stop";
  bare.Message = "never written";
  // A default Time is printed as the first instant of year 1, and the optional fields are missing
  // altogether.
  EXPECT_EQ(EncodeEvent(bare),
            R"({"session":"s1","agent":"claude","event":"Stop","time":"0001-01-01T00:00:00Z"})");

  Event full = bare;
  full.Detail = "d";
  full.AgentSessionID = "x";
  full.AgentPID = 1234;
  full.TranscriptPath = "/t";
  // The quote inside the path checks that values are escaped when written and restored when read.
  full.AgentTranscriptPath = "/a\"b";
  full.Time = *clock::ParseRFC3339("2026-12-17T05:00:00.123456789Z");
  std::string json = EncodeEvent(full);
  EXPECT_EQ(json,
            R"({"session":"s1","agent":"claude","event":"Stop","detail":"d","agent_session_id":"x",)"
            R"("agent_pid":1234,"transcript_path":"/t","agent_transcript_path":"/a\"b",)"
            R"("time":"2026-12-17T05:00:00.123456789Z"})");
  auto back = DecodeEvent(json);
  ASSERT_TRUE(back.ok()) << back.error();
  // Encoding the result again compares every written field at once. The message is not part of
  // that text, so it gets its own check.
  EXPECT_EQ(EncodeEvent(*back), json);
  EXPECT_EQ(back->Message, "");

  // The odd letter case, the null and the unknown key must all be accepted. Midnight at +01:00 is
  // 23:00 UTC on the day before, so the time check needs the offset to be applied.
  auto loose = DecodeEvent(R"({"SESSION":"s","agent":null,"extra":[1],"time":"2026-01-01T00:00:00+01:00"})");
  ASSERT_TRUE(loose.ok()) << loose.error();
  EXPECT_EQ(loose->Session, "s");
  EXPECT_EQ(loose->Time, *clock::ParseRFC3339("2025-12-31T23:00:00Z"));

  // The first three inputs fail as a document, the others through the value of a known key. The
  // pid cases refuse a quoted number and a fraction.
  for (std::string bad : {"", "x", "[]", R"({"agent":1})", R"({"agent_pid":"1"})", R"({"agent_pid":1.5})",
                          R"({"time":"yesterday"})"}) {
    EXPECT_FALSE(DecodeEvent(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace corvane::hooks
