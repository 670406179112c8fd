// Legal-terms acceptance against the fake platform: the refusal without a
// terminal, acceptance with --yes, and what is (not) recorded.
#include <sstream>
#include <string>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "frame/impl.h"
#include "cmdkit/group_picker.h"
#include "frame/useragent.h"
#include "platform/facade/facade.h"
#include "cmdkit/legal_terms.h"
#include "platform/facade/groups.h"
#include "platform/iamv2/clients.h"
#include "tests/fake/platform/scripted_server.h"
#include "ui/program.h"
#include "zolvane/platform/iam/v2/terms.grpc.pb.h"

namespace zolva::legalterms {
namespace {

namespace v2 = ::zolvane::platform::iam::v2;

// Runs the acceptance functions against a scripted server that answers by method path, then
// decodes the AcceptTerms requests it captured to see what was recorded. Replies queued for one
// method are used in order, and the tests rely on the last one serving further calls. The fixture
// turns the terminal off and scripts a listing with the single organization acme, so both the name
// "acme" and an empty value resolve to it.
constexpr char kList[] = "/zolvane.platform.iam.v2.TermsService/ListTermsAcceptances";
constexpr char kAccept[] = "/zolvane.platform.iam.v2.TermsService/AcceptTerms";
constexpr char kListGroups[] = "/zolvane.platform.iam.v2.GroupsService/ListGroups";
const std::string kAcme(40, 'a');

class LegalTermsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetTerminalTest([](int) { return false; });
    fake_ = fake::StartFakePlatform();
    ASSERT_TRUE(fake_);
    iam_ = platform::iamv2::NewClientsFromConnection(
        grpc::CreateChannel(fake_->address(), grpc::InsecureChannelCredentials()));
    picker_ = interactive::NewGroup(platform::facade::NewGroupsClient(*iam_), in_, err_, /*showOrgsOnly=*/true);
    fake_->ReplyJSON(kListGroups, R"({"groups": [{"uid": ")" + kAcme + R"(", "name": "acme"}]})");
  }
  void TearDown() override { ui::SetTerminalTest(nullptr); }

  // Each call replaces the client held in terms_, so a reference from an earlier call must not be
  // used after the next one.
  TermsClient& terms() {
    terms_ = std::make_unique<TermsClient>(TermsClient{iam_->TermsService(), nullptr});
    return *terms_;
  }
  // The text is pasted between the brackets as raw JSON, so an empty string means that nothing has
  // been accepted. Each call queues one more reply.
  void accepted(const std::string& ids) {
    fake_->ReplyJSON(kList, R"({"termsAcceptances": [)" + ids + "]}");
  }
  // Returns every acceptance since the server started, not just the new ones; a second recording
  // is therefore found at index 1.
  std::vector<v2::AcceptTermsRequest> acceptances() {
    std::vector<v2::AcceptTermsRequest> out;
    for (const auto& call : fake_->Calls(kAccept)) {
      out.emplace_back();
      // ASSERT_TRUE cannot be used here, since it returns without a value and this function
      // returns one.
      EXPECT_TRUE(out.back().ParseFromString(call.request_bytes));
    }
    return out;
  }

  Context ctx_ = Context::Background();
  // The server, connection and streams are declared before picker_ and terms_, which are built
  // from them, so they are destroyed later.
  std::unique_ptr<fake::ScriptedServer> fake_;
  std::unique_ptr<platform::iamv2::Clients> iam_;
  std::istringstream in_;
  std::ostringstream err_;
  std::shared_ptr<interactive::Group> picker_;
  std::unique_ptr<TermsClient> terms_;
};

TEST_F(LegalTermsTest, WithoutATerminalOrYesTheUserIsToldHowToProceed) {
  accepted("");
  Status got = AcceptSkillsTerms(ctx_, *picker_, terms(), "acme", /*yes=*/false);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "a TTY is required to accept legal terms; re-run interactively or pass --yes");
  // The refusal must come before anything is sent to the server.
  EXPECT_TRUE(acceptances().empty());
}

TEST_F(LegalTermsTest, YesRecordsOnlyTheMissingDocumentsWithoutAPrompt) {
  // Replies answer in order: first one document accepted, then none.
  accepted(R"({"docId": "sfdpa.v1"})");
  accepted("");
  fake_->ReplyJSON(kAccept, "{}");
  // The first listing reports sfdpa.v1 as accepted, which leaves only agent-skills-tos.v1 to send.
  Status got = AcceptSkillsTerms(ctx_, *picker_, terms(), "acme", /*yes=*/true);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  auto sent = acceptances();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].group(), kAcme);
  ASSERT_EQ(sent[0].document_ids_size(), 1);
  EXPECT_EQ(sent[0].document_ids(0), "agent-skills-tos.v1");
  // The organization was named, so there is nothing to announce; the announcement below comes from
  // the second call, which passes an empty value.
  EXPECT_EQ(err_.str(), "");

  // Both missing: both sent, in the skills order.
  ASSERT_TRUE(AcceptSkillsTerms(ctx_, *picker_, terms(), "", true).ok());
  sent = acceptances();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[1].document_ids_size(), 2);
  EXPECT_EQ(sent[1].document_ids(0), "agent-skills-tos.v1");
  EXPECT_EQ(sent[1].document_ids(1), "sfdpa.v1");
  // The lone organization was taken and announced.
  EXPECT_EQ(err_.str(), "One organization available, selecting acme (id: " + kAcme + ")\n\n");
}

TEST_F(LegalTermsTest, NothingMissingSucceedsSilentlyEitherWay) {
  accepted(R"({"docId": "agent-skills-tos.v1"}, {"docId": "sfdpa.v1"})");
  // The organization is given by identifier here, which is looked up with GetGroup and not by a
  // listing.
  fake_->ReplyJSON("/zolvane.platform.iam.v2.GroupsService/GetGroup", R"({"uid": ")" + kAcme + R"(", "name": "acme"})");
  // With yes false and no terminal this still succeeds, so missing documents must be worked out
  // before a terminal is demanded.
  for (bool yes : {false, true}) {
    Status got = AcceptSkillsTerms(ctx_, *picker_, terms(), kAcme, yes);
    EXPECT_TRUE(got.ok()) << yes << ": " << got.error().Message();
  }
  EXPECT_TRUE(acceptances().empty());
  // When no documents are required, none can be missing, whatever the server reports.
  EXPECT_TRUE(missingTerms(ctx_, terms(), kAcme, {})->empty());
}

TEST_F(LegalTermsTest, ADocumentOurTableDoesNotKnowIsNeverShownButYesRecordsIt) {
  accepted("");
  // The terminal check now says yes, so the refusal below can only come from the missing display
  // data. TearDown removes this override too.
  ui::SetTerminalTest([](int) { return true; });
  Status shown = promptRequiredTerms(ctx_, terms(), kAcme, {"mystery.v1"});
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error().Message(),
            "internal: legal document \"mystery.v1\" has no display metadata; refusing to prompt for acceptance "
            "without its name and URL");
  EXPECT_TRUE(acceptances().empty());

  fake_->ReplyJSON(kAccept, "{}");
  // This path shows no text to the user, so it needs no display name and sends the identifier as
  // given.
  ASSERT_TRUE(acceptRequiredTermsNoninteractive(ctx_, terms(), kAcme, {"mystery.v1"}).ok());
  auto sent = acceptances();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].document_ids(0), "mystery.v1");
}

TEST_F(LegalTermsTest, RemoteFailuresAreReportedNotSwallowed) {
  // The first listing fails and the second returns nothing accepted, so the first call below stops
  // at the check, while the second gets as far as AcceptTerms and fails there.
  fake_->ReplyStatus(kList, grpc::StatusCode::PERMISSION_DENIED, "not an owner");
  accepted("");
  fake_->ReplyStatus(kAccept, grpc::StatusCode::UNAVAILABLE, "down");
  Status check = acceptSkillsTermsNoninteractive(ctx_, terms(), kAcme);
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error().Message(), "rpc error: code = PermissionDenied desc = not an owner");

  Status record = acceptSkillsTermsNoninteractive(ctx_, terms(), kAcme);
  ASSERT_FALSE(record.ok());
  // A failed recording gains a prefix that tells it apart from a failed check, whose status text
  // is passed on as it is.
  EXPECT_EQ(record.error().Message(), "recording legal acceptance: rpc error: code = Unavailable desc = down");
}

TEST_F(LegalTermsTest, TheCommandsEntryRecordsThroughTheFacadesCredentialedConnection) {
  accepted("");
  fake_->ReplyJSON(kAccept, "{}");
  Context ctx = useragent::WithUserAgent(ctx_, "zolva/9.9.9");
  // The token "tok" given here must reach the server as the "Bearer tok" header checked below.
  auto facade = platform::facade::NewClients(ctx, fake_->url(), "sid", "tok",
                                             {platform::facade::WithVersion(platform::facade::Version::V2)});
  ASSERT_TRUE(facade.ok()) << facade.error().Message();
  std::ostringstream out;
  Impl impl(in_, out, err_);
  impl.Clients = std::move(*facade);
  auto picker = interactive::NewGroupForImpl(impl, /*showOrgsOnly=*/true);
  // This overload takes the Impl and finds the terms service through its Clients, so they must be
  // moved in before the call.
  Status got = AcceptSkillsTerms(ctx, impl, *picker, "acme", /*yes=*/true);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  auto calls = fake_->Calls(kAccept);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Metadata("authorization"), "Bearer tok");

  // Without the v2 generation there is no terms service to record with.
  Impl bare(in_, out, err_);
  EXPECT_EQ(AcceptSkillsTerms(ctx, bare, *picker, "acme", true).error().Message(), "v2 client is not initialized");
}

}  // namespace
}  // namespace zolva::legalterms
