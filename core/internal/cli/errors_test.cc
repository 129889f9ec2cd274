/*
 * Checks which text and which exit status come out of an error chain, and how the printed line
 * looks. Remote failures and exit statuses are tried both bare and wrapped, because context added
 * on the way up must not hide them.
 */
#include "core/internal/cli/errors.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/internal/rpc/status.h"

namespace corvane::cli {
namespace {

TEST(ErrText, StatusMessageAloneWhateverTheContext) {
  errs::Error rpc = rpc::StatusError(grpc::Status(grpc::StatusCode::NOT_FOUND, "no project matches \"x\""));
  // The full text carries the code prefix, which ErrText must leave out.
  EXPECT_EQ(rpc.message(), "rpc error: code = NotFound desc = no project matches \"x\"");

  struct Case {
    errs::Error err;
    std::string want;
  };
  // An empty remote message stays empty: the status counts as found, so the full text does not
  // take its place.
  const Case cases[] = {
      {errs::New("plain failure"), "plain failure"},
      {errs::Wrap(errs::New("permission denied"), "open config"), "open config: permission denied"},
      {rpc, "no project matches \"x\""},
      {errs::Wrap(rpc, "list projects"), "no project matches \"x\""},
      {errs::Errorf("resolve {}: {}", "x", errs::Wrap(rpc, "list projects")), "no project matches \"x\""},
      {rpc::Error(grpc::StatusCode::UNAVAILABLE, ""), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrText(c.err), c.want) << c.err;
  }
}

TEST(ExitCodeError, StatusFoundAnywhereInTheChain) {
  EXPECT_EQ(ExitCodeError(75).message(), "exit status 75");
  EXPECT_EQ(ExitCodeOf(ExitCodeError(75)), 75);
  EXPECT_EQ(ExitCodeOf(errs::Wrap(ExitCodeError(3), "run")), 3);
  // Zero is a real status, distinct from having none.
  EXPECT_EQ(ExitCodeOf(ExitCodeError(0)), 0);
  EXPECT_EQ(ExitCodeOf(ExitCodeError(256)), 1);
  EXPECT_EQ(ExitCodeOf(ExitCodeError(-1)), 1);
  // Same words as ExitCodeError writes, but without the detail, so no status is found.
  EXPECT_EQ(ExitCodeOf(errs::New("exit status 75")), std::nullopt);
  EXPECT_EQ(ExitCodeOf(errs::Error()), std::nullopt);
}

TEST(PrintError, OneLineWithLineFeedsKeptAndEscapesShown) {
  struct Case {
    errs::Error err;
    std::string want;
  };
  // Line feeds and tabs pass through, while the escape and bell characters come out as visible
  // \x1b and \x07.
  const Case cases[] = {
      {errs::New("unknown flag: --x"), "orvik: unknown flag: --x\n"},
      {errs::New("first\nsecond\tthird"), "orvik: first\nsecond\tthird\n"},
      {errs::New("bad \x1b[2J name"), "orvik: bad \\x1b[2J name\n"},
      {errs::Wrap(rpc::Error(grpc::StatusCode::NOT_FOUND, "gone\x07"), "list projects"), "orvik: gone\\x07\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    PrintError(out, c.err);
    EXPECT_EQ(out.str(), c.want);
  }
}

}  // namespace
}  // namespace corvane::cli
