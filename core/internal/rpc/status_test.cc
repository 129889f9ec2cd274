/*
 * Checks that a status keeps its code, message and details when made into an error, and that code
 * and message survive wrapping.
 */
#include "core/internal/rpc/status.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

namespace corvane::rpc {
namespace {

TEST(Status, TravelsThroughWrapping) {
  errs::Error err = errs::Wrap(Error(grpc::StatusCode::FAILED_PRECONDITION, "upgrade the client"), "hello");
  EXPECT_EQ(err.message(), "hello: rpc error: code = FailedPrecondition desc = upgrade the client");
  EXPECT_EQ(Code(err), grpc::StatusCode::FAILED_PRECONDITION);
  auto status = FindStatus(err);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->message, "upgrade the client");

  // With no status to find, a nil error counts as OK and a plain one as UNKNOWN.
  EXPECT_EQ(Code(errs::Error()), grpc::StatusCode::OK);
  EXPECT_EQ(Code(errs::New("plain")), grpc::StatusCode::UNKNOWN);
  EXPECT_TRUE(StatusError(grpc::Status::OK).ok());
  // 20 is past the last named code, 16, so the text shows the number.
  EXPECT_EQ(Error(static_cast<grpc::StatusCode>(20), "odd").message(), "rpc error: code = Code(20) desc = odd");

  grpc::Status with_details(grpc::StatusCode::FAILED_PRECONDITION, "m", "raw-details");
  EXPECT_EQ(FindStatus(StatusError(with_details))->details, "raw-details");
}

}  // namespace
}  // namespace corvane::rpc
