// The legal-terms tables, the acceptance check and the refusal test.
#include <atomic>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "base/rpc_status.h"
#include "google/rpc/status.pb.h"
#include "platform/iamv2/terms_check.h"
#include "platform/iamv2beta1/terms.h"
#include "tests/fake/platform/scripted_server.h"
#include "zolvane/platform/iam/v1/terms.platform.pb.h"
#include "zolvane/platform/iam/v2beta1/terms.pb.h"

namespace zolva::platform::iamv2 {
namespace {

namespace v2 = ::zolvane::platform::iam::v2;
// Runs the acceptance check against a fake terms service, and the refusal test against errors
// built by hand. The check pages through a group's acceptances until it has seen the required ids
// or the pages end. Ids still missing come back as a FailedPrecondition error that carries the
// documents, and IsTermsNotAccepted reads them out again. In the fixture, start() has to run
// before check(), which dereferences the stub.
constexpr char kList[] = "/zolvane.platform.iam.v2.TermsService/ListTermsAcceptances";

// Hands out one acceptance per page and always another page.
class EndlessTerms : public v2::TermsService::Service {
 public:
  grpc::Status ListTermsAcceptances(grpc::ServerContext*, const v2::ListTermsAcceptancesRequest*,
                                    v2::ListTermsAcceptancesResponse* resp) override {
    int n = ++calls;
    // Ids such as other.v1 never match what the test requires, so the check can't finish early and
    // runs on to its page limit.
    resp->add_terms_acceptances()->set_doc_id("other.v" + std::to_string(n));
    resp->set_next_page_token("t" + std::to_string(n));
    return grpc::Status::OK;
  }
  // Atomic because it is raised on server threads and read by the test.
  std::atomic<int> calls{0};
};

class TermsTest : public ::testing::Test {
 protected:
  void start(const std::vector<grpc::Service*>& typed = {}) {
    fake_ = fake::StartFakePlatform(typed);
    ASSERT_TRUE(fake_);
    stub_ = v2::TermsService::NewStub(grpc::CreateChannel(fake_->address(), grpc::InsecureChannelCredentials()));
  }
  Status check(const std::vector<std::string>& required) {
    // The group name that shows up as "group" in the recorded requests and in the page limit
    // error.
    return CheckTermsAcceptance(Context::Background(), "org1", *stub_, required);
  }
  std::unique_ptr<fake::ScriptedServer> fake_;
  std::unique_ptr<v2::TermsService::StubInterface> stub_;
};

TEST_F(TermsTest, AcceptedDocumentsAreFoundAcrossPages) {
  start();
  fake_->ReplyJSON(kList, R"({"termsAcceptances": [{"docId": "msla.v1"}], "nextPageToken": "p2"})");
  // An empty page that still has a token is not the end; stopping here would miss the document on
  // the third page.
  fake_->ReplyJSON(kList, R"({"termsAcceptances": [], "nextPageToken": "p3"})");
  fake_->ReplyJSON(kList, R"({"termsAcceptances": [{"docId": "code-analysis-terms.v1"}]})");
  // The ids come from the required-documents table, and the check passes only once the third page
  // is read.
  EXPECT_TRUE(check(terms::RequiredDocuments().at("sandbox_checks")).ok());
  auto calls = fake_->Calls(kList);
  ASSERT_EQ(calls.size(), 3u);
  // The server chooses the page size.
  EXPECT_EQ(calls[0].request_json, R"({"group":"org1"})");
  EXPECT_EQ(calls[2].request_json, R"({"group":"org1","pageToken":"p3"})");
}

TEST_F(TermsTest, AllAcceptedOnTheFirstPageTakesOneCall) {
  start();
  // The token offers another page, but the one required id is already here, so it is not followed.
  fake_->ReplyJSON(kList, R"({"termsAcceptances": [{"docId": "msla.v1"}], "nextPageToken": "more"})");
  EXPECT_TRUE(check({"msla.v1"}).ok());
  EXPECT_EQ(fake_->Calls(kList).size(), 1u);
}

TEST_F(TermsTest, MissingDocumentsAreNamedInOrderWithTheirTitles) {
  start();
  fake_->ReplyJSON(kList, R"({"termsAcceptances": [{"docId": "msla.v1"}]})");
  // The accepted id sits between two missing ones, so the result shows that it drops out while the
  // others keep the caller's order.
  Status st = check({"secure-platform-terms.v1", "msla.v1", "newer-terms.v2"});
  ASSERT_FALSE(st.ok());
  // The text names no document; the ids travel inside the error and have to be read with
  // IsTermsNotAccepted.
  EXPECT_EQ(st.error().Message(), "rpc error: code = FailedPrecondition desc = terms not accepted");
  auto missing = terms::IsTermsNotAccepted(st.error());
  ASSERT_TRUE(missing);
  ASSERT_EQ(missing->size(), 2u);
  EXPECT_EQ((*missing)[0].ID, "secure-platform-terms.v1");
  // The address leaves out the version suffix: secure-platform-terms.v1 leads to
  // /legal/secure-platform-terms.
  EXPECT_EQ((*missing)[0].URL, std::string(terms::kLegalSite) + "/legal/secure-platform-terms");
  EXPECT_FALSE((*missing)[0].Label.empty());
  // An id the table does not know keeps its id and nothing else.
  EXPECT_EQ((*missing)[1].ID, "newer-terms.v2");
  EXPECT_EQ((*missing)[1].Label, "");
  EXPECT_EQ((*missing)[1].URL, "");
}

TEST_F(TermsTest, PagesLeftAfterTheTenthAreNotReportedAsMissingDocuments) {
  EndlessTerms endless;
  start({&endless});
  Status st = check({"msla.v1"});
  ASSERT_FALSE(st.ok());
  // Ten pages is the limit here, and the token on the tenth is not followed.
  EXPECT_EQ(endless.calls.load(), 10);
  // The document might be on a page that was not read, so the outcome must not look like a
  // refusal, which would tell the user to accept terms that may already be accepted.
  EXPECT_FALSE(terms::IsTermsNotAccepted(st.error()));
  EXPECT_EQ(st.error().Message(),
            "checking terms acceptance of \"org1\": stopped after 10 pages with more remaining; "
            "could not see every acceptance");
}

TEST_F(TermsTest, AFailedCallIsReturnedUnchanged) {
  start();
  fake_->ReplyStatus(kList, grpc::StatusCode::UNAVAILABLE, "down");
  Status st = check({"msla.v1"});
  ASSERT_FALSE(st.ok());
  // No "checking terms acceptance" prefix is added, unlike the page limit error.
  EXPECT_EQ(st.error().Message(), "rpc error: code = Unavailable desc = down");
}

TEST(TermsRefusalTest, TheRefusalRoundTripsThroughWrapping) {
  // The second document is made up on the spot, so its label and URL can only come back if the
  // error itself carries them.
  std::vector<terms::Document> docs = {terms::KnownDocuments().at("msla.v1"), {"x.v1", "X", "https://x"}};
  Error refusal = ErrTermsNotAccepted(docs);
  // The refusal must be found both bare and under two layers of wrapping.
  for (const Error& err : {refusal, Wrap(Wrap(refusal, "listing \"groups\""), "creating session")}) {
    auto got = terms::IsTermsNotAccepted(err);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2u);
    for (size_t i = 0; i < docs.size(); ++i) {
      EXPECT_EQ((*got)[i].ID, docs[i].ID);
      EXPECT_EQ((*got)[i].Label, docs[i].Label);
      EXPECT_EQ((*got)[i].URL, docs[i].URL);
    }
  }
  auto none = terms::IsTermsNotAccepted(ErrTermsNotAccepted({}));
  // A refusal that lists no documents is still a refusal: the optional is set and the vector
  // inside is empty. Callers must tell this apart from an unset optional.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A status as a server sends it: the code and the given details.
Error statusWith(int code, const std::vector<const google::protobuf::Message*>& details) {
  ::google::rpc::Status st;
  st.set_code(code);
  st.set_message("refused");
  // PackFrom stores each message with its type name, which lets a reader tell a terms detail from
  // any other.
  for (const auto* d : details) st.add_details()->PackFrom(*d);
  // The details travel as the serialized status, next to the same code and message in plain form.
  return NewRpcError(RpcStatus{code, "refused", st.SerializeAsString()});
}

TEST(TermsRefusalTest, OnlyAFailedPreconditionWithATermsDetailCounts) {
  v2::TermsNotAcceptedDetail v2detail;
  v2detail.add_missing()->set_id("msla.v1");
  ::zolvane::platform::iam::v2beta1::TermsNotAcceptedDetail beta;
  beta.add_missing()->set_id("beta.v1");
  ::zolvane::platform::iam::TermsNotAcceptedDetail v1detail;
  v1detail.add_missing()->set_id("v1.v1");
  ::google::rpc::Status unrelated;
  // A status message packed as a detail, to serve as one of a type the test for terms must ignore.
  unrelated.set_message("some other detail");

  EXPECT_FALSE(terms::IsTermsNotAccepted(Error()));
  // The same words in an ordinary error don't count, so the decision does not rest on the message
  // text.
  EXPECT_FALSE(terms::IsTermsNotAccepted(NewError("terms not accepted")));
  // The right detail under the wrong code is refused too; the line after has the right code but no
  // terms detail. Both are needed.
  EXPECT_FALSE(terms::IsTermsNotAccepted(statusWith(rpccode::kPermissionDenied, {&v2detail})));
  EXPECT_FALSE(terms::IsTermsNotAccepted(statusWith(rpccode::kFailedPrecondition, {&unrelated})));

  struct Case {
    const google::protobuf::Message* detail;
    const char* id;
  };
  for (Case c : {Case{&v2detail, "msla.v1"}, Case{&beta, "beta.v1"}, Case{&v1detail, "v1.v1"}}) {
    // The unrelated detail comes first, so the search has to go past it instead of looking at the
    // first entry only. The terms detail of each of the three API generations is accepted.
    auto got = terms::IsTermsNotAccepted(statusWith(rpccode::kFailedPrecondition, {&unrelated, c.detail}));
    ASSERT_TRUE(got) << c.id;
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].ID, c.id);
  }
}

TEST(TermsRefusalTest, DetailsConvertEntryByEntry) {
  ::zolvane::platform::iam::v2beta1::TermsNotAcceptedDetail beta;
  for (const char* id : {"a", "b", "c"}) {
    auto* m = beta.add_missing();
    m->set_id(id);
    m->set_label(std::string("L") + id);
  }
  // Takes the typed detail directly, without an error around it, and keeps the order of its
  // entries.
  auto docs = iamv2beta1::MissingTermsDocs(&beta);
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[2].ID, "c");
  EXPECT_EQ(docs[2].Label, "Lc");
  // A null detail gives an empty list, in the beta function and in this namespace's own.
  EXPECT_TRUE(iamv2beta1::MissingTermsDocs(nullptr).empty());
  EXPECT_TRUE(MissingTermsDocs(nullptr).empty());
  // Pins the size of the table, so adding or removing a document means changing this number as
  // well.
  EXPECT_EQ(terms::KnownDocuments().size(), 7u);
}

}  // namespace
}  // namespace zolva::platform::iamv2
