/*
 * Pins down how Error and Result behave: nil as success, identity kept through wrapping, causes
 * gathered by Errorf and Join, typed details, and a Result's two states.
 */
#include "core/internal/errs/error.h"

#include <gtest/gtest.h>

#include <string>

#include "core/internal/errs/result.h"

namespace corvane::errs {
namespace {

inline const Error ErrNotFound = New("store: not found");
inline const Error ErrInvalid = New("session: invalid request");

TEST(Error, NilIsSuccess) {
  Error err;
  EXPECT_TRUE(err.ok());
  // The bool conversion is true for a failure, the reverse of ok().
  EXPECT_FALSE(err);
  EXPECT_EQ(err.message(), "");
  EXPECT_TRUE(Wrap(err, "open store").ok());
  EXPECT_TRUE(Is(err, Error()));
  EXPECT_FALSE(Is(ErrNotFound, Error()));
}

TEST(Error, WrapPutsContextInFrontAndKeepsIdentity) {
  // The inner Wrap gives "get project: store: not found", and the outer one puts its context in
  // front of that.
  Error err = Wrap(Wrap(ErrNotFound, "get project"), "open workspace");
  EXPECT_EQ(err.message(), "open workspace: get project: store: not found");
  EXPECT_TRUE(Is(err, ErrNotFound));
  EXPECT_FALSE(Is(err, ErrInvalid));
}

TEST(Error, SameTextIsNotSameError) {
  Error lookalike = New("store: not found");
  EXPECT_EQ(lookalike.message(), ErrNotFound.message());
  EXPECT_FALSE(Is(lookalike, ErrNotFound));
  EXPECT_FALSE(Is(Wrap(lookalike, "x"), ErrNotFound));
  // A copy shares the node of the original, so it counts as the same error, unlike the lookalike
  // with the same text.
  Error copy = ErrNotFound;
  EXPECT_TRUE(Is(copy, ErrNotFound));
}

TEST(Error, ErrorfWrapsEveryErrorArgument) {
  Error err = Errorf("{}: unknown agent {}", ErrInvalid, "\"bob\"");
  EXPECT_EQ(err.message(), "session: invalid request: unknown agent \"bob\"");
  EXPECT_TRUE(Is(err, ErrInvalid));

  Error both = Errorf("{} (while handling {})", Wrap(ErrNotFound, "load"), ErrInvalid);
  EXPECT_TRUE(Is(both, ErrNotFound));
  EXPECT_TRUE(Is(both, ErrInvalid));
  // Only direct causes are counted: the "load" wrap and ErrInvalid. ErrNotFound lies one level
  // deeper, under the wrap, where Is still finds it.
  EXPECT_EQ(both.causes().size(), 2u);

  Error plain = Errorf("invalid signal {}", 40);
  EXPECT_EQ(plain.message(), "invalid signal 40");
  EXPECT_TRUE(plain.causes().empty());
}

TEST(Error, JoinDropsNilCauses) {
  Error err = Join("two", {Error(), ErrNotFound, Error()});
  ASSERT_EQ(err.causes().size(), 1u);
  EXPECT_TRUE(Is(err, ErrNotFound));
}

struct ExitStatus {
  int code;
};

TEST(Error, DetailsAreFoundThroughTheChain) {
  Error err = WithDetail(Wrap(ErrNotFound, "get project"), ExitStatus{75});
  EXPECT_EQ(err.message(), "get project: store: not found");
  EXPECT_TRUE(Is(err, ErrNotFound));

  // The detail sits two levels below outer: first the "daemon" wrap, then the node WithDetail
  // made.
  Error outer = Errorf("{} (restart)", Wrap(err, "daemon"));
  const ExitStatus* status = Detail<ExitStatus>(outer);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->code, 75);
  // The type must match exactly, so the int inside ExitStatus is not found.
  EXPECT_EQ(Detail<int>(outer), nullptr);
  EXPECT_EQ(Detail<ExitStatus>(ErrNotFound), nullptr);
  EXPECT_TRUE(WithDetail(Error(), ExitStatus{1}).ok());
}

Result<std::string> Lookup(bool found) {
  // Both returns rely on Result's implicit constructors, one taking an Error and the other
  // anything that can build a std::string.
  if (!found) return Wrap(ErrNotFound, "lookup");
  return "value";
}

TEST(Result, CarriesValueOrError) {
  auto hit = Lookup(true);
  ASSERT_TRUE(hit.ok());
  EXPECT_EQ(*hit, "value");
  EXPECT_EQ(hit->size(), 5u);

  auto miss = Lookup(false);
  ASSERT_FALSE(miss.ok());
  EXPECT_TRUE(Is(miss.error(), ErrNotFound));
  EXPECT_EQ(miss.value_or("fallback"), "fallback");
}

}  // namespace
}  // namespace corvane::errs
