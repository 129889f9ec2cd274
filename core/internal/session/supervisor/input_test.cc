// Typing into sessions run by real orvik-session hosts.
#include "core/internal/session/supervisor/input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/internal/session/supervisor/paste.h"
#include "core/internal/session/supervisor/supervisor.h"
#include "core/internal/session/supervisor/test_fixture.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/wait.h"
#include "corvane/v1/session.pb.h"

namespace corvane::session::supervisor {
namespace {

using std::chrono::seconds;

class InputTest : public testing::Fixture {};

// The first calls name a session that does not exist. Getting ErrInvalid and not ErrNotFound shows
// that size and content are checked before the row is read.
TEST_F(InputTest, SendInputAndPasteMapTheirErrors) {
  Supervisor& sup = Start();
  EXPECT_EQ(sup.input().SendInput(ctx_, "nosuchsessio", std::string(kMaxInput + 1, 'x')).message(),
            "session: invalid request: input of 65537 bytes exceeds 65536");
  EXPECT_TRUE(errs::Is(sup.input().SendInput(ctx_, "nosuchsessio", "x"), store::ErrNotFound));
  EXPECT_EQ(sup.input().Paste(ctx_, "nosuchsessio", std::string(kMaxPaste + 1, 'x')).message(),
            "session: invalid request: paste of 65525 bytes exceeds 65524");
  EXPECT_EQ(sup.input().Paste(ctx_, "nosuchsessio", "\x1b\r").message(), "session: invalid request: nothing to paste");

  const std::string out = dir_ / "ws/pasted";
  // cat -v writes control bytes visibly, ESC as ^[ and high bytes in M- notation, so the file
  // shows exactly which markers and characters reached the program.
  corvane::v1::Session s = MustCreate(Server({"sh", "-c", "cat -v > " + out}));
  ASSERT_TRUE(WaitStatus(s.id(), corvane::v1::SESSION_STATUS_IDLE));
  ASSERT_TRUE(sup.input().Paste(ctx_, s.id(), "a\r\nb\tc\u0085d\xff").ok());
  // The paste does not end its last line, and a terminal in line mode holds an unfinished line
  // back. The carriage return ends it, so cat gets the end marker too.
  ASSERT_TRUE(sup.input().SendInput(ctx_, s.id(), "\r").ok());
  ASSERT_TRUE(testsupport::WaitUntil("the paste arrives", [&] {
    return testsupport::ReadFile(out).find("^[[201~\n") != std::string::npos;
  }, seconds(20)));
  // CR LF became LF, the tab stayed and U+0085 was dropped. The invalid byte became U+FFFD, whose
  // bytes EF BF BD cat -v prints as M-o, M-? and M-=.
  EXPECT_EQ(testsupport::ReadFile(out), "^[[200~a\nb\tcdM-oM-?M-=^[[201~\n");

  auto killed = sup.Kill(ctx_, s.id(), /*force=*/true, /*close_after=*/false);
  ASSERT_TRUE(killed.ok()) << killed.error();
  errs::Error ended = sup.input().SendInput(ctx_, s.id(), "x");
  EXPECT_TRUE(errs::Is(ended, ErrEnded));
  EXPECT_EQ(ended.message(), "session: ended: session " + s.id());
  // Paste has no ended check of its own, so this error comes through SendInput.
  EXPECT_TRUE(errs::Is(sup.input().Paste(ctx_, s.id(), "x"), ErrEnded));
}

}  // namespace
}  // namespace corvane::session::supervisor
