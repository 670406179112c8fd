// The interactive acceptance on a real pseudo-terminal: the checklist is
// shown for the missing documents, and only a confirmed checklist is
// recorded. The child runs its own fake platform; ctest runs each test in a
// process of its own, so nothing of gRPC is running when it forks.

#include <string>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "cmdkit/legal_terms.h"
#include "platform/iamv2/clients.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/platform/picker/pty_run.h"
#include "zolvane/platform/iam/v2/terms.grpc.pb.h"

namespace zolva::legalterms {
namespace {

namespace v2 = ::zolvane::platform::iam::v2;

// In the child: the organization has accepted nothing; the prompt's result
// and the recorded acceptances are reported as one line.
std::string promptAndReport() {
  auto fake = fake::StartFakePlatform();
  if (!fake) return "no fake";
  fake->ReplyJSON("/zolvane.platform.iam.v2.TermsService/ListTermsAcceptances", "{}");
  fake->ReplyJSON("/zolvane.platform.iam.v2.TermsService/AcceptTerms", "{}");
  auto iam = platform::iamv2::NewClientsFromConnection(
      grpc::CreateChannel(fake->address(), grpc::InsecureChannelCredentials()));
  TermsClient terms{iam->TermsService(), nullptr};
  Status got = promptSkillsTerms(Context::Background(), terms, std::string(40, 'a'));
  std::string report = got.ok() ? "ok" : got.error().Message();
  for (const auto& call : fake->Calls("/zolvane.platform.iam.v2.TermsService/AcceptTerms")) {
    v2::AcceptTermsRequest req;
    req.ParseFromString(call.request_bytes);
    report += " accepted";
    for (const std::string& id : req.document_ids()) report += " " + id;
  }
  return report;
}

interactive::PtyRun runOnPty(const std::string& keys) {
  return interactive::runOnPty(promptAndReport, "q cancel", keys, 30);
}

TEST(LegalTermsPtyTest, BothDocumentsTickedAndConfirmedAreRecorded) {
  // A refused enter first (one box ticked), then the second box and enter.
  interactive::PtyRun run = runOnPty(" \rj \r");
  EXPECT_EQ(run.report, "ok accepted agent-skills-tos.v1 sfdpa.v1") << run.screen;
  EXPECT_NE(run.screen.find("I agree to the Agent Skills Terms of Service"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("Please accept all agreements before continuing."), std::string::npos) << run.screen;
}

TEST(LegalTermsPtyTest, ACancelledChecklistRecordsNothing) {
  interactive::PtyRun run = runOnPty(" q");
  EXPECT_EQ(run.report, "legal agreements must be accepted to proceed") << run.screen;
}

}  // namespace
}  // namespace zolva::legalterms
