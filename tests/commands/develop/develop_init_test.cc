// The pieces of `develop init` that stand alone: turning the offering on,
// which meets each precondition the platform reports and then tries again,
// and the precondition violations it tells apart.
#include <gtest/gtest.h>

#include "base/rpc_status.h"
#include "commands/develop/develop_init.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "platform/iamv2/terms.h"
#include "zolvane/platform/entitlements/v1alpha1/features.grpc.pb.h"

namespace zolva::commands::develop {
namespace {

// Builds an error in the form a gRPC server's refusal has: the violation is packed into the
// details of a google.rpc.Status, which is then serialized into RpcStatus::details. The code under
// test therefore has to decode those bytes to find the type. The status code is written in both
// places so that they agree.
Error refusal(int code, const std::string& type, const std::string& subject = "", const std::string& description = "") {
  google::rpc::PreconditionFailure failure;
  auto* v = failure.add_violations();
  v->set_type(type);
  v->set_subject(subject);
  v->set_description(description);
  google::rpc::Status st;
  st.set_code(code);
  st.set_message("refused");
  st.add_details()->PackFrom(failure);
  RpcStatus status;
  status.code = code;
  status.message = "refused";
  status.details = st.SerializeAsString();
  return NewRpcError(status);
}

// The refusal is wrapped first, so the lookup must see through added context. Each negative check
// changes one thing: the status code, the violation type, or an error with no RPC status at all.
TEST(ViolationWithCode, OnlyUnderItsOwnStatusCode) {
  Error err = Wrap(refusal(rpccode::kAlreadyExists, "HOLLAGER_GITHUB_ALREADY_LINKED", "acme"), "linking");
  auto v = violationWithCode(err, rpccode::kAlreadyExists, "HOLLAGER_GITHUB_ALREADY_LINKED");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->subject, "acme");
  EXPECT_FALSE(violationWithCode(err, rpccode::kFailedPrecondition, "HOLLAGER_GITHUB_ALREADY_LINKED"));
  EXPECT_FALSE(violationWithCode(err, rpccode::kAlreadyExists, "PLAN_HAS_NO_SANDBOX"));
  EXPECT_FALSE(violationWithCode(NewError("plain"), rpccode::kAlreadyExists, "HOLLAGER_GITHUB_ALREADY_LINKED"));
}

// Scripted steps for enableSandbox, with counters for what it called. The lambdas from steps()
// capture this object, so it must outlive the steps.
struct script {
  std::vector<Error> answers;  // then success
  int enables = 0, accepted = 0, links = 0;
  sandboxSteps steps() {
    sandboxSteps s;
    s.enable = [this](const Context&) -> Result<featv1::EnableSandboxResponse> {
      // The index is the call's number before counting: with two answers, calls 0 and 1 fail, call
      // 2 succeeds, and enables ends at 3.
      int i = enables++;
      if (i < static_cast<int>(answers.size())) return answers[i];
      return featv1::EnableSandboxResponse();
    };
    s.acceptTerms = [this](const Context&, const std::vector<terms::Document>& missing) -> Status {
      ++accepted;
      EXPECT_FALSE(missing.empty());
      return OkStatus();
    };
    s.link = [this](const Context&) -> Status {
      ++links;
      return OkStatus();
    };
    return s;
  }
};

TEST(EnableSandbox, MeetsEachPreconditionThenTriesAgainAtMostFiveTimes) {
  Error terms = platform::iamv2::ErrTermsNotAccepted({{"msla.v1", "MSLA", "https://x.test/msla"}});
  Error link = refusal(rpccode::kFailedPrecondition, "HOLLAGER_GITHUB_LINK_REQUIRED");
  // The two refusals differ, so each must lead to its own step: terms to one acceptance, the link
  // to one linking.
  script ok{{terms, link}};
  ASSERT_TRUE(enableSandbox(Context::Background(), ok.steps()).ok());
  EXPECT_EQ(ok.enables, 3);
  EXPECT_EQ(ok.accepted, 1);
  EXPECT_EQ(ok.links, 1);

  // Six refusals are one more than the limit, so it is the limit that ends the loop and not a
  // success after the last answer.
  script stubborn{{link, link, link, link, link, link}};
  auto s = enableSandbox(Context::Background(), stubborn.steps());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "could not turn on Checks and Zuzerevuza after accepting the terms and linking GitHub");
  EXPECT_EQ(stubborn.enables, 5);

  struct Case {
    Error err;
    std::string want;
  } cases[] = {
      {refusal(rpccode::kFailedPrecondition, "PLAN_HAS_NO_SANDBOX"),
       "This organization can't use self-serve Checks and Zuzerevuza. Contact Zolvane to continue."},
      {refusal(rpccode::kFailedPrecondition, "SANDBOX_ENTITLEMENT_REVOKED"),
       "Checks and Zuzerevuza were turned off for this organization. Contact Zolvane to continue."},
      {NewRpcError(RpcStatus{rpccode::kUnimplemented, "no", ""}),
       "This Zolvane environment does not offer self-serve Checks and Zuzerevuza."},
  };
  for (const auto& c : cases) {
    // After its one refusal this script would succeed, so a wrong retry shows up as an ok result
    // as well as a second call.
    script one{{c.err}};
    auto got = enableSandbox(Context::Background(), one.steps());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_EQ(one.enables, 1);
  }
}

}  // namespace
}  // namespace zolva::commands::develop
