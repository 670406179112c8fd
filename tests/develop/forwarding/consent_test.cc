// Consent records: the validation table, what the record says, claims, the
// plane's refusals and the write checks by phase.
#include "develop/forwarding/consent.h"

#include <gtest/gtest.h>

#include "base/rpc_status.h"
#include "gate_fixture.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {
namespace {

using EC = sv1::EndpointConsent;
using testing::cat;

// The source is a plain int so that a case can store a number outside the enum, such as 9. The
// returned record belongs to the session, and its address stays good while further records are
// added.
EC* addConsent(sv1::Session& s, const std::string& host, int source, int64_t revision = 0) {
  EC* c = s.add_endpoint_consent();
  c->set_hostname(host);
  c->set_source(static_cast<Source>(source));
  c->set_revision(revision);
  return c;
}

// A binding with neither fetch nor push is a deny; one with either is positive.
void addBinding(EC* c, const char* scope, bool fetch, bool push = false) {
  sv1::Binding* b = c->add_bindings();
  b->set_scope(scope);
  b->set_fetch(fetch);
  b->set_push(push);
}

// Each case starts from an empty session and gives the whole expected message, with "" for a pass.
// The cases also fix which check speaks first: source 9 on "zolvane" gets that endpoint's own
// message, while on "gcp" it gets the general list. A positive binding under NONE is refused at
// revision 3 but passes at revision 0, so a nonzero revision is what marks a NONE as written by
// the owner.
TEST(ValidateConsent, Table) {
  struct Case {
    std::function<void(sv1::Session&)> build;
    std::string want;
  } cases[] = {
      {[](auto& s) { addConsent(s, "zolvane", EC::LAPTOP); },
       "endpoint_consent: \"zolvane\" takes SEAT or NONE, not LAPTOP"},
      {[](auto& s) { addConsent(s, "github", EC::SEAT); },
       "endpoint_consent: \"github\": SEAT is valid for \"zolvane\" alone"},
      {[](auto& s) { addConsent(s, "claude", EC::ORG); },
       "endpoint_consent: \"claude\" has no organization source; use LAPTOP or NONE"},
      {[](auto& s) { addConsent(s, "github", EC::OWNER); },
       "endpoint_consent: \"github\": OWNER is valid for \"claude\" and \"gcp\" alone"},
      {[](auto& s) { addConsent(s, "gcp", 9); },
       "endpoint_consent: \"gcp\": source 9 is not one of ORG, LAPTOP, NONE, SEAT, OWNER"},
      {[](auto& s) { addConsent(s, "zolvane", 9); }, "endpoint_consent: \"zolvane\" takes SEAT or NONE, not 9"},
      {[](auto& s) { addConsent(s, "claude", 0); },
       "endpoint_consent: \"claude\": source SOURCE_UNSPECIFIED is not one of ORG, LAPTOP, NONE, SEAT, OWNER"},
      {[](auto& s) { addBinding(addConsent(s, "zvr.zolvane.dev", EC::LAPTOP), "a/b", true); },
       "endpoint_consent: \"zvr.zolvane.dev\" has no repositories to scope; only github takes bindings"},
      {[](auto& s) { addBinding(addConsent(s, "github", EC::NONE, 3), "a/b", false); }, ""},
      {[](auto& s) { addBinding(addConsent(s, "github", EC::NONE, 3), "a/b", true); },
       "endpoint_consent: \"github\": a positive binding under a NONE the owner wrote; that NONE spends nothing "
       "(deny bindings only)"},
      {[](auto& s) { addBinding(addConsent(s, "github", EC::NONE, 0), "a/b", true); }, ""},
      {[](auto& s) { addConsent(s, "Claude", EC::LAPTOP); },
       "endpoint_consent: \"Claude\" is not a catalog endpoint (want one of claude, github, zvr.zolvane.dev, "
       "zolvane, gcp)"},
      {[](auto& s) {
         // Two faults at once: the first record's bad source is reported before the repeated name
         // is.
         addConsent(s, "gcp", 9);
         addConsent(s, "gcp", EC::LAPTOP);
       },
       "endpoint_consent: \"gcp\": source 9 is not one of ORG, LAPTOP, NONE, SEAT, OWNER"},
      {[](auto& s) {
         // Both records are valid alone, so only the repetition can be refused.
         addConsent(s, "gcp", EC::LAPTOP);
         addConsent(s, "gcp", EC::NONE);
       },
       "endpoint_consent: \"gcp\" is named twice"},
      {[](auto&) {}, ""},
  };
  for (const auto& c : cases) {
    sv1::Session s;
    c.build(s);
    Status st = ValidateConsent(cat(), s.endpoint_consent());
    EXPECT_EQ(st.ok() ? "" : st.error().Message(), c.want);
  }
}

TEST(Consented, ReadsTheFirstRecordWithASource) {
  sv1::Session s;
  addConsent(s, "github", 0);
  addConsent(s, "claude", EC::LAPTOP, 0);
  addConsent(s, "elsewhere", EC::LAPTOP, 4);
  // A record whose source is 0 reads as if it were absent, giving NONE at revision 0.
  EXPECT_EQ(Consented(cat(), s, "github"), std::make_pair(Source(EC::NONE), int64_t(0)));
  EXPECT_EQ(Consented(cat(), s, "claude"), std::make_pair(Source(EC::LAPTOP), int64_t(0)));
  // A host outside the catalog gets NONE too, and the revision 4 on its record is not passed
  // through.
  EXPECT_EQ(Consented(cat(), s, "elsewhere"), std::make_pair(Source(EC::NONE), int64_t(0)));
}

// The shape needs a NONE with a nonzero revision on claude, the registry and zolvane together. It
// fails while zolvane's NONE is at revision 0 and holds once that becomes 2; github on LAPTOP and
// the absence of a gcp record do not prevent it.
TEST(NoneShape, ThreeWrittenNones) {
  sv1::Session s;
  EXPECT_FALSE(NoneShape(cat(), s));
  addConsent(s, "claude", EC::NONE, 1);
  addConsent(s, "zvr.zolvane.dev", EC::NONE, 1);
  EC* z = addConsent(s, "zolvane", EC::NONE, 0);
  addConsent(s, "github", EC::LAPTOP, 1);
  EXPECT_FALSE(NoneShape(cat(), s));
  z->set_revision(2);
  EXPECT_TRUE(NoneShape(cat(), s));
}

TEST(Claims, LiveAndBlocking) {
  sv1::ForwardingClaim claim;
  claim.set_holder("H");
  // Claim times are compared in nanoseconds since the epoch, so the seconds are scaled by 1e9.
  const int64_t until = 1700000000LL * 1000000000LL;
  // A claim with a holder but no end time is not live.
  EXPECT_FALSE(ClaimLive(&claim, until - 1));
  claim.mutable_until()->set_seconds(1700000000);
  // The end is exclusive: the claim is dead at until itself and live one nanosecond before it.
  EXPECT_FALSE(ClaimLive(&claim, until));
  EXPECT_TRUE(ClaimLive(&claim, until - 1));
  // A live claim stands in the way of NO_SHELL only. There it blocks another holder and an empty
  // one, but not "H", which already holds it.
  EXPECT_FALSE(ClaimBlocks(&claim, "other", sv1::ForwardingClaim::SHELL, until - 1));
  EXPECT_TRUE(ClaimBlocks(&claim, "", sv1::ForwardingClaim::NO_SHELL, until - 1));
  EXPECT_FALSE(ClaimBlocks(&claim, "H", sv1::ForwardingClaim::NO_SHELL, until - 1));
  EXPECT_TRUE(ClaimBlocks(&claim, "G", sv1::ForwardingClaim::NO_SHELL, until - 1));
  // Nanos may run to 999999999, so this is one past the valid range. The claim then counts as not
  // live even at time 0, long before its seconds.
  claim.mutable_until()->set_nanos(1000000000);
  EXPECT_FALSE(ClaimLive(&claim, 0));
}

// Builds a refusal as gRPC carries rich errors: an ErrorInfo packed into a google.rpc.Status,
// whose serialized bytes travel as the details of the outer status. The inner status leaves its
// code unset, so the code can come only from the outer one.
Error refusal(const std::string& domain, const std::string& reason, std::map<std::string, std::string> meta) {
  google::rpc::ErrorInfo info;
  info.set_domain(domain);
  info.set_reason(reason);
  for (auto& [k, v] : meta) (*info.mutable_metadata())[k] = v;
  google::rpc::Status st;
  st.add_details()->PackFrom(info);
  return NewRpcError(RpcStatus{rpccode::kFailedPrecondition, "refused", st.SerializeAsString()});
}

// The same reason counts from the plane's domain and is ignored from another; a plain error with
// no RPC status is ignored as well. The later cases separate the one refusal here that is worth
// waiting on, a missing app installation, from no access and SSO.
TEST(Refusals, OnlyThePlaneDomainCounts) {
  EXPECT_TRUE(IsNothingToServe(cat(), refusal("sandbox.zolvane.dev", "NOTHING_TO_SERVE", {})));
  EXPECT_FALSE(IsNothingToServe(cat(), refusal("elsewhere", "NOTHING_TO_SERVE", {})));
  EXPECT_FALSE(IsNothingToServe(cat(), NewError("plain")));
  auto r = GitHubRefusalOf(cat(), refusal("sandbox.zolvane.dev", "GITHUB_NO_ACCESS",
                                          {{"owner", "o"}, {"repo", "r"}, {"url", "https://u"}}));
  // The next lines dereference r, so the test has to stop here when it is empty.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Waitable());
  EXPECT_EQ(r->Text(),
            "your GitHub account cannot see o/r through the GitHub App, which is installed on o for selected "
            "repositories only: if r is not one of them, an owner of o adds it at https://u; otherwise it does not "
            "exist, or you have no access to it and an owner of o grants it");
  r = GitHubRefusalOf(cat(), refusal("sandbox.zolvane.dev", "GITHUB_APP_NOT_INSTALLED",
                                     {{"owner", "o"}, {"repo", "r"}, {"url", "https://u"}, {"app", "acme-ci"}}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Waitable());
  // rfind with position 0 is a prefix test: it yields 0 only if the text starts this way. The
  // app's name comes from the metadata.
  EXPECT_EQ(r->Text().rfind("the acme-ci GitHub App is not installed on o", 0), 0u);
  const GitHubRefusal sso{"GITHUB_SSO_REQUIRED", "o", "r", "", ""};
  EXPECT_FALSE(sso.Waitable());
  EXPECT_EQ(FindRpcStatus(ClaudeRouteRefusal())->code, rpccode::kUnimplemented);
}

// When both fields are bad the project is reported, as "Upper" with "x_y" shows. A region takes
// neither '.' nor ':' and may not be empty, while a null message passes.
TEST(ValidateVertex, ProjectFirst) {
  auto check = [](const char* project, const char* region) {
    sv1::ClaudeVertex v;
    v.set_project(project);
    v.set_region(region);
    Status s = ValidateVertex(&v);
    return s.ok() ? std::string() : s.error().Message();
  };
  EXPECT_EQ(check("my-proj.example:x", "us-east5"), "");
  EXPECT_EQ(check("Upper", "x_y"), "vertex project must contain lowercase letters, digits, '.', ':', or '-' only");
  EXPECT_EQ(check("p", "us_east"), "vertex region must contain lowercase letters, digits, or '-' only");
  EXPECT_EQ(check("p", ""), "vertex region must contain lowercase letters, digits, or '-' only");
  EXPECT_TRUE(ValidateVertex(nullptr).ok());
}

// "code: message", or "" when the check passes.
std::string status(const Status& s) {
  if (s.ok()) return "";
  // An error that carries no RPC status is marked "plain", so a check that lost its code cannot
  // pass for one that kept it.
  std::optional<RpcStatus> st = FindRpcStatus(s.error());
  return st ? RpcCodeName(st->code) + ": " + st->message : "plain: " + s.error().Message();
}

// One session is taken through its phases, and the steps build on each other: the endpoint added
// midway and the phase set last stay in force for the checks that follow.
TEST(Satisfiable, ByPhase) {
  const Entry gcp = *cat().Lookup("gcp"), github = *cat().Lookup("github"),
              registry = *cat().Lookup("zvr.zolvane.dev"), zolvane = *cat().Lookup("zolvane");
  sv1::Session s;
  s.set_name("instances/i/sessions/s");
  s.mutable_source()->set_repository("https://github.com/o/r");
  s.set_phase(sv1::CREATING);
  // While the session is being created, sources can still be granted although no endpoint is wired
  // yet.
  EXPECT_EQ(status(Satisfiable(cat(), s, EC::LAPTOP, gcp)), "");
  EXPECT_EQ(status(Satisfiable(cat(), s, EC::ORG, registry)), "");
  s.set_phase(sv1::IDLE);
  // Once the guest has booted without gcp, a positive source is refused, while NONE passes because
  // it asks nothing of the guest.
  EXPECT_EQ(status(Satisfiable(cat(), s, EC::OWNER, gcp)).rfind("FailedPrecondition: \"instances/i/sessions/s\": its guest was booted without", 0), 0u);
  EXPECT_EQ(status(Satisfiable(cat(), s, EC::NONE, gcp)), "");
  EXPECT_NE(status(Satisfiable(cat(), s, EC::LAPTOP, github)).find("reaches github.com directly"), std::string::npos);
  // For the registry even NONE is refused while its endpoint is missing; adding the endpoint below
  // makes the identical call pass.
  EXPECT_NE(status(Satisfiable(cat(), s, EC::NONE, registry)).find("wired with no zvr.zolvane.dev endpoint \u2014"),
            std::string::npos);
  s.add_endpoints("zvr.zolvane.dev");
  EXPECT_EQ(status(Satisfiable(cat(), s, EC::NONE, registry)), "");
  s.set_phase(sv1::PARKED);
  // The same grant was refused while IDLE, so the phase alone decides here.
  EXPECT_EQ(status(Satisfiable(cat(), s, EC::LAPTOP, github)), "");
  EXPECT_EQ(status(Satisfiable(cat(), s, EC::SEAT, zolvane)), "");
  EXPECT_EQ(status(Satisfiable(cat(), s, EC::NONE, zolvane)), "");
  // This refusal is about the endpoint, not the phase: zolvane passed with SEAT and NONE in the
  // same state just above.
  EXPECT_EQ(status(Satisfiable(cat(), s, EC::LAPTOP, zolvane)),
            "FailedPrecondition: \"instances/i/sessions/s\": no laptop or organization serves zolvane; it takes SEAT "
            "or NONE");
  // Without a source repository github is refused even when parked, where it passed a moment ago.
  s.clear_source();
  EXPECT_NE(status(Satisfiable(cat(), s, EC::LAPTOP, github)).find("which this session lacks: no repository"),
            std::string::npos);
}

TEST(SatisfiableBindings, DeniesPassPositivesNeedAUsefulState) {
  const Entry github = *cat().Lookup("github");
  sv1::Session s;
  s.set_name("n");
  s.mutable_source()->set_repository("https://github.com/o/r");
  s.set_phase(sv1::IDLE);
  google::protobuf::RepeatedPtrField<sv1::Binding> denies, fetch;
  // The scope alone, with both grants left false, makes this a deny.
  denies.Add()->set_scope("x/y");
  sv1::Binding* f = fetch.Add();
  f->set_scope("x/y");
  f->set_fetch(true);
  // The third argument says whether the github record is a NONE the owner wrote. A deny passes
  // under it and a positive binding does not; with false, the positive binding fails for another
  // reason, that nothing would take effect in this phase.
  EXPECT_EQ(status(SatisfiableBindings(cat(), s, true, denies, true, github)), "");
  EXPECT_NE(status(SatisfiableBindings(cat(), s, false, fetch, true, github)).find("no binding would take effect"),
            std::string::npos);
  EXPECT_EQ(status(SatisfiableBindings(cat(), s, true, fetch, true, github)),
            "FailedPrecondition: \"n\": a positive binding under a NONE the owner wrote; that NONE spends nothing (a "
            "deny binding is accepted)");
  // f points into the fetch list, so these edits change what the next call receives. The scope is
  // now the session's own repository, and granting push on it is an InvalidArgument, not a failed
  // precondition.
  f->set_scope("o/r");
  f->set_push(true);
  EXPECT_EQ(status(SatisfiableBindings(cat(), s, false, fetch, true, github)).rfind("InvalidArgument: bindings: binding \"o/r\" grants push", 0), 0u);
  s.set_phase(sv1::REAPED);
  // Both reaped and delete requested are set to show that the message speaks of the reaping.
  s.set_delete_requested(true);
  EXPECT_EQ(status(Mutable(s)), "FailedPrecondition: \"n\" is reaped; delete it");
}

}  // namespace
}  // namespace zolva::forwarding
