// How a listing shows a reference it could not read: the same few words for
// every status, the record kept, and an interrupt still ending the command.
#include "cmdkit/reference_shown.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include "frame/zolverr.h"
#include "platform/call.h"

namespace zolva {
namespace {

TEST(ReferenceShown, AnUnreadableReferenceShowsItsIdAndWhyAndOnlyAnInterruptEndsTheCommand) {
  struct Case {
    Error why;
    std::string shown;
  } cases[] = {
      {platform::CallError(grpc::Status(grpc::StatusCode::NOT_FOUND, "gone")), "r1 (role not found)"},
      {zolverr::New(Error(), zolverr::kCodeNotFound, "no role r1"), "r1 (role not found)"},
      {platform::CallError(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no")), "r1 (role permission denied)"},
      {zolverr::Proto(platform::CallError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"))),
       "r1 (role unavailable)"},
      {platform::CallError(grpc::Status(grpc::StatusCode::INTERNAL, "oops")), "r1 (role lookup failed)"},
  };
  auto [stopped, stop] = WithCancel(Context::Background());
  stop();
  for (const Case& c : cases) {
    Result<std::string> shown = ReferenceShown(Context::Background(), Result<std::string>(c.why), "r1", "role");
    ASSERT_TRUE(shown.ok()) << c.why.Message();
    EXPECT_EQ(*shown, c.shown);
    EXPECT_FALSE(ReferenceShown(stopped, Result<std::string>(c.why), "r1", "role").ok()) << c.shown;
  }
  EXPECT_EQ(*ReferenceShown(stopped, Result<std::string>("viewer"), "r1", "role"), "viewer")
      << "a name already read is shown, interrupt or not";
}

}  // namespace
}  // namespace zolva
