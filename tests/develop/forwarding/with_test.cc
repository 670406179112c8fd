// --with: the parser's table, spellings, entries of a new session, edits of
// an existing one (widening included) and what is remembered.
#include "develop/forwarding/with.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "gate_fixture.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {
namespace {

using EC = sv1::EndpointConsent;
using testing::cat;
std::string sourceName(Source s) { return EC::Source_Name(s); }

std::string parsed(const std::vector<std::string>& values) {
  Result<WithSpec> s = ParseWithSpec(cat(), values);
  return s.ok() ? gotext::Join(s->Spellings(), " ") : s.error().Message();
}

TEST(ParseWithSpec, Table) {
  struct Case {
    std::vector<std::string> values;
    std::string want;
  } cases[] = {
      {{"claude,,gcp"}, "claude gcp"},
      {{"gcp", " claude "}, "claude gcp"},
      {{"oci"}, "zvr.zolvane.dev"},
      {{"github:Acme/Tools,github:acme/tools+push"}, "github:Acme/Tools+push"},
      {{"none"}, "none"},
      {{"all"}, "all"},
      {{"github:*"}, "github:*"},
      {{"none,none"}, "--with none leaves only the session's own repository; it takes no other entry"},
      {{"none", "claude"}, "--with none leaves only the session's own repository; it takes no other entry"},
      {{"none,bogus"},
       "--with bogus: want one of claude, zvr.zolvane.dev, zolvane, gcp, github:OWNER/REPO[+push], github:OWNER/*, "
       "github:*, all, none"},
      {{"Claude"},
       "--with Claude: want one of claude, zvr.zolvane.dev, zolvane, gcp, github:OWNER/REPO[+push], github:OWNER/*, "
       "github:*, all, none"},
      {{"github"},
       "--with github: name a repository (github:OWNER/REPO); the session's own is always in scope, and its source "
       "is zolva develop creds SESSION --source github=laptop"},
      {{"github=o/r"}, "--with github=o/r: the spelling is github:o/r"},
      {{"o/r"}, "--with o/r: the spelling is github:o/r"},
      {{"*"}, "--with *: the spelling is github:*"},
      {{"github:-o/r"},
       "--with github:-o/r: a deny is not something --with adds; take a scope back with zolva develop creds SESSION "
       "--revoke"},
      {{"github:*+push"}, "--with github:*+push: binding \"*+push\": push is granted per repository, never host-wide"},
      {{"github:o/*+push"},
       "--with github:o/*+push: binding \"o/*+push\": push is granted per repository, never for every repository of "
       "an owner"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.values), c.want) << gotext::Join(c.values, "|");
}

TEST(WithSpec, ForRepositoryDropsHostWideScopeWithoutAGitHubRepository) {
  WithSpec all = *ParseWithSpec(cat(), {"all"});
  auto [kept, dropped] = all.ForRepository(cat(), "https://gitlab.com/o/r");
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(kept.github.empty());
  EXPECT_FALSE(all.ForRepository(cat(), "https://github.com/o/r").second);
  auto [mixed, _] = ParseWithSpec(cat(), {"all,github:o/*"})->ForRepository(cat(), "");
  EXPECT_EQ(mixed.github.size(), 1u);
}

std::string entries(const Result<std::vector<EC>>& r) {
  if (!r.ok()) return r.error().Message();
  std::vector<std::string> out;
  for (const EC& c : r.value()) {
    std::string line = c.hostname() + "=" + sourceName(c.source());
    for (const sv1::Binding& b : c.bindings()) line += " " + b.scope() + (b.push() ? "+push" : "");
    out.push_back(line);
  }
  return gotext::Join(out, ", ");
}

TEST(CreateEntries, ByShape) {
  const std::string repo = "https://github.com/o/r";
  EXPECT_EQ(entries(ParseWithSpec(cat(), {"none"})->CreateEntries(cat(), true, repo, {})),
            "claude=NONE, zvr.zolvane.dev=NONE, zolvane=NONE");
  EXPECT_EQ(entries(ParseWithSpec(cat(), {"github:O/R+push"})->CreateEntries(cat(), false, repo, {})), "");
  EXPECT_EQ(entries(ParseWithSpec(cat(), {"claude,github:x/y"})
                        ->CreateEntries(cat(), true, repo, {*ParseBinding("x/y+push"), *ParseBinding("o/r")})),
            "claude=LAPTOP, github=SOURCE_UNSPECIFIED x/y+push, zolvane=SEAT");
}

sv1::Session sessionWith(std::initializer_list<std::tuple<const char*, int, int64_t>> consents) {
  sv1::Session s;
  s.set_name("instances/i/sessions/s");
  s.set_phase(sv1::PARKED);
  s.set_revision(7);
  s.mutable_source()->set_repository("https://github.com/o/r");
  s.add_endpoints("zvr.zolvane.dev");
  for (auto [host, source, revision] : consents) {
    EC* c = s.add_endpoint_consent();
    c->set_hostname(host);
    c->set_source(static_cast<Source>(source));
    c->set_revision(revision);
  }
  return s;
}

std::string edits(const Result<std::vector<sv1::SetEndpointConsentRequest>>& r) {
  if (!r.ok()) return r.error().Message();
  std::vector<std::string> out;
  for (const auto& q : r.value()) {
    std::string line = q.hostname() + "=" + sourceName(q.source());
    for (const auto& b : q.upsert_bindings())
      line += " +" + b.scope() + (b.fetch() ? ":fetch" : "") + (b.push() ? ":push" : "");
    for (const auto& b : q.carried_bindings())
      line += " carried " + b.scope() + (b.fetch() ? ":fetch" : "") + (b.push() ? ":push" : "");
    for (const auto& sc : q.remove_scopes()) line += " -" + sc;
    out.push_back(line);
  }
  return gotext::Join(out, ", ");
}

const OrgBinds kBinds = [] { return true; };

TEST(Edits, AllRestoresOnlyWhatTheOwnerTurnedOffNeverGcp) {
  sv1::Session s = sessionWith({{"claude", EC::NONE, 3},
                                {"zvr.zolvane.dev", EC::NONE, 0},
                                {"zolvane", EC::NONE, 2},
                                {"gcp", EC::NONE, 4}});
  EXPECT_EQ(edits(ParseWithSpec(cat(), {"all"})->Edits(cat(), s, sv1::ConsentChange::WITH, kBinds)),
            "claude=LAPTOP, github=SOURCE_UNSPECIFIED +*:fetch, zolvane=SEAT");
  EXPECT_EQ(edits(WithSpec{}.Edits(cat(), s, sv1::ConsentChange::WITH, kBinds)), "--with: nothing to write");
}

TEST(Edits, NoneTurnsOffWhatServesAndGcpOnlyFromTheLaptop) {
  sv1::Session s = sessionWith({{"gcp", EC::OWNER, 1}, {"github", EC::LAPTOP, 1}});
  sv1::Binding* b = s.mutable_endpoint_consent(1)->add_bindings();
  b->set_scope("x/y");
  b->set_fetch(true);
  s.mutable_endpoint_consent(1)->add_bindings()->set_scope("q/z");
  EXPECT_EQ(edits(ParseWithSpec(cat(), {"none"})->Edits(cat(), s, sv1::ConsentChange::WITH, kBinds)),
            "claude=NONE, github=SOURCE_UNSPECIFIED -x/y, zvr.zolvane.dev=NONE, zolvane=NONE");
  s.mutable_endpoint_consent(0)->set_source(EC::LAPTOP);
  EXPECT_NE(edits(ParseWithSpec(cat(), {"none"})->Edits(cat(), s, sv1::ConsentChange::WITH, kBinds)).find("gcp=NONE"),
            std::string::npos);
}

TEST(Edits, AFetchUpsertKeepsTheRecordedPushUnderALaptopSource) {
  sv1::Session s = sessionWith({{"github", EC::LAPTOP, 1}});
  sv1::Binding* b = s.mutable_endpoint_consent(0)->add_bindings();
  b->set_scope("x/y");
  b->set_fetch(true);
  b->set_push(true);
  EXPECT_EQ(edits(ParseWithSpec(cat(), {"github:X/Y"})->Edits(cat(), s, sv1::ConsentChange::WITH, kBinds)),
            "github=SOURCE_UNSPECIFIED +X/Y:fetch:push carried X/Y:push");
  // Under the organization's source a binding it did not bind lends nothing.
  s.mutable_endpoint_consent(0)->set_source(EC::ORG);
  EXPECT_EQ(edits(ParseWithSpec(cat(), {"github:X/Y"})->Edits(cat(), s, sv1::ConsentChange::WITH, kBinds)),
            "github=SOURCE_UNSPECIFIED +X/Y:fetch");
}

TEST(Edits, NamingTheOwnRepositoryTakesItsRestrictionAway) {
  sv1::Session s = sessionWith({{"github", EC::LAPTOP, 1}});
  s.mutable_endpoint_consent(0)->add_bindings()->set_scope("O/R");
  EXPECT_EQ(edits(ParseWithSpec(cat(), {"github:o/r"})->Edits(cat(), s, sv1::ConsentChange::WITH, kBinds)),
            "github=SOURCE_UNSPECIFIED -O/R");
  // A live guest with direct git could not use a new binding.
  s.mutable_endpoint_consent(0)->set_source(EC::ORG);
  s.set_phase(sv1::IDLE);
  EXPECT_NE(edits(ParseWithSpec(cat(), {"github:a/b"})->Edits(cat(), s, sv1::ConsentChange::WITH, kBinds))
                .find("no binding would take effect"),
            std::string::npos);
}

TEST(RememberWith, WritesAllowsAndTakesBackDenies) {
  char tmpl[] = "/tmp/zolva-with-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  Approvals store(dir + "/approvals.json", nullptr, [] { return int64_t(1765843200) * 1000000000 + 5; });
  GateSession key{"inst", "s", "instances/inst/sessions/s", "https://github.com/o/r", "", {}};
  ASSERT_TRUE(RememberWith(cat(), &store, *ParseWithSpec(cat(), {"none"}), key).ok());
  EXPECT_TRUE(store.ChoseNone(key));
  EXPECT_EQ(store.Entries().front().created, "2025-12-16T00:00:00.000000005Z");
  ASSERT_TRUE(store.Deny("zolvane", "", kViaMenu, key).ok());
  ASSERT_TRUE(store.Deny("github", "o/r+push", kViaMenu, key).ok());
  ASSERT_TRUE(RememberWith(cat(), &store, *ParseWithSpec(cat(), {"all,zolvane,gcp,claude,github:O/R"}), key).ok());
  std::vector<std::string> lines;
  for (const Approval& a : store.Entries()) lines.push_back(a.hostname + " " + a.Describe());
  EXPECT_EQ(lines, (std::vector<std::string>{"claude allow", "github allow *"}));
  EXPECT_TRUE(RememberWith(cat(), nullptr, *ParseWithSpec(cat(), {"claude"}), key).ok());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zolva::forwarding
