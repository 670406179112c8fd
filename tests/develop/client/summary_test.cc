/*
 * Checks the text and JSON that the client makes from a session message: state lines, last use,
 * environment and sharing lines, list rows and the trail of consent changes. The tests build
 * messages in memory with base() and at(), pass a fixed time where one is needed, and compare
 * whole strings, so no server or clock takes part. Exact spacing, key order and the "-" for
 * missing values are thus part of what is tested.
 */
#include "develop/client/summary.h"

#include <gtest/gtest.h>

#include "develop/client/list.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {
namespace {

constexpr int64_t kNow = 1804255629;  // 2027-03-05T14:07:09Z
const Time now = TimeFromUnix(kNow);

// Gives a time relative to kNow, negative for the past. Expected clock times follow from 14:07:09
// UTC: at(-120) reads as 14:05 and at(3600) as 15:07.
google::protobuf::Timestamp at(int64_t offsetSeconds) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(kNow + offsetSeconds);
  return ts;
}

// Leaves the source, the idle mode and all times unset, so a test shows which fields its expected
// text depends on.
sv1::Session base(sv1::Phase phase) {
  sv1::Session s;
  s.set_name("instances/g/sessions/s1");
  s.set_display_name("work");
  s.set_short_id("s1");
  s.set_phase(phase);
  return s;
}

TEST(StateLineTest, Phrases) {
  // what only labels a failure. line is the full phrase from StateLine, and state the short word
  // from State, which often stays with the phase when the phrase says more.
  struct Case {
    const char* what;
    sv1::Session s;
    std::string line, state;
  };
  std::vector<Case> cases;
  {
    // The client's time ran out a minute ago, so the line speaks of parking although the phase is
    // still ATTACHED. 90 minutes are cut to whole hours and read as 1h.
    auto s = base(sv1::ATTACHED);
    *s.mutable_attached_until() = at(-60);
    *s.mutable_park_after() = at(90 * 60);
    cases.push_back({"client left, parks later", s, "running, parks in 1h", "attached"});
  }
  {
    // An end for keeping the session running is set, but nothing holds it and nothing was busy, so
    // it reads as idle. 630 seconds are cut to 10m.
    auto s = base(sv1::IDLE);
    s.set_idle(sv1::AUTO_HOLD);
    *s.mutable_keep_running_until() = at(3600);
    *s.mutable_park_after() = at(630);
    cases.push_back({"auto hold without a hold", s, "idle (parks in 10m)", "idle"});
  }
  {
    // One second past expiry is enough for the line to say expired, while State keeps to the
    // phase.
    auto s = base(sv1::PARKED);
    *s.mutable_expire_time() = at(-1);
    cases.push_back({"parked past expiry", s, "expired", "parked"});
  }
  {
    auto s = base(sv1::PARKED);
    *s.mutable_expire_time() = at(86400);
    cases.push_back({"parked", s, "parked, expires Mar 6", "parked"});
  }
  cases.push_back({"reaped", base(sv1::REAPED), "expired", "reaped"});
  {
    // A requested deletion hides the phase in both the line and the state.
    auto s = base(sv1::IDLE);
    s.set_delete_requested(true);
    cases.push_back({"deleting", s, "deleting", "deleting"});
  }
  cases.push_back({"unset", base(sv1::PHASE_UNSPECIFIED), "unknown", "unknown"});
  {
    // KEEP_RUNNING shows the end as a date: three days after March 5 is Mar 8.
    auto s = base(sv1::ATTACHED);
    s.set_idle(sv1::KEEP_RUNNING);
    *s.mutable_keep_running_until() = at(3 * 86400);
    cases.push_back({"kept running", s, "running, until Mar 8", "attached"});
  }
  {
    auto s = base(sv1::IDLE);
    s.set_idle(sv1::AUTO_HOLD);
    *s.mutable_keep_running_until() = at(3600);
    *s.mutable_last_busy()->mutable_time() = at(-120);
    s.mutable_last_busy()->add_reasons("agent-turn");
    s.mutable_last_busy()->add_reasons("lease");
    // The label carries a terminal escape sequence that would clear the screen. It must be cut
    // out, leaving "ci".
    s.mutable_last_busy()->set_label("ci\x1b[2J");
    *s.mutable_held_until() = at(-120 + 300);
    cases.push_back({"busy", s, "running (busy: agent turn, lease ci, as of 14:05; at most until 15:07)", "idle"});
  }
  {
    // The hold lasts 1800 seconds, until 14:37, and no busy time is recorded. The line names the
    // hold first and then says that work keeps the session up.
    auto s = base(sv1::IDLE);
    s.set_idle(sv1::AUTO_HOLD);
    *s.mutable_keep_running_until() = at(7200);
    *s.mutable_held_until() = at(1800);
    cases.push_back({"held, then busy", s, "running, until 14:37, then while busy", "idle"});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(StateLine(c.s, now), c.line) << c.what;
    EXPECT_EQ(State(c.s), c.state) << c.what;
  }
}

TEST(SummaryTest, UseAndReattaching) {
  auto s = base(sv1::ATTACHED);
  *s.mutable_attached_until() = at(-300);
  *s.mutable_last_detach_time() = at(-86400);
  // The attachment ended 5 minutes ago and the last detach is a day old; the newer of the two
  // counts.
  EXPECT_EQ(lastUsed(s, now), "5m ago");
  EXPECT_EQ(Reattaching(s, now), "Reattaching work (running; last used 5m ago) \u2026");
  *s.mutable_attached_until() = at(30);
  // With the attachment running into the future the session is in use now, and the greeting drops
  // its "last used" part.
  EXPECT_EQ(lastUsed(s, now), "now");
  EXPECT_EQ(Reattaching(s, now), "Reattaching work (running) \u2026");
  // With neither time set there is no last use to name.
  EXPECT_EQ(lastUsed(base(sv1::IDLE), now), "-");
}

TEST(SummaryTest, EnvironmentSharingAndDirectory) {
  auto ws = base(sv1::IDLE);
  // The digest loses its "sha256:" prefix and is cut to 12 characters, as is the revision, which
  // becomes 0123456789ab.
  ws.mutable_environment_digest()->set_hash("sha256:" + std::string(64, 'a'));
  // The slash at the end must not give an empty name: the label is the last element, written
  // "app/".
  ws.mutable_workspace()->set_label("C:/src/app/");
  ws.mutable_workspace()->set_revision("0123456789abcdef0123");
  ws.mutable_workspace()->set_provenance(sv1::AUTHORED);
  EXPECT_EQ(DirectoryLabel(ws), "app/");
  EXPECT_EQ(Environment(ws), "environment aaaaaaaaaaaa at 0123456789ab (directory app/, authored)");

  auto fb = base(sv1::IDLE);
  fb.mutable_source()->set_repository("https://github.com/acme/app");
  // Digest and revision are unset and print as "-", but the job is named because it is set.
  fb.mutable_source()->set_fallback_used(true);
  fb.set_job("develop");
  EXPECT_EQ(Environment(fb),
            "environment - from job develop at - (fallback: the repository has no .zolvane/develop.yaml or "
            ".zolvane/ci.yaml)");
  EXPECT_EQ(FallbackNote(fb),
            "environment: the fallback, since - has no .zolvane/develop.yaml or .zolvane/ci.yaml (see "
            "/etc/zolvane/session.yaml; --env <file> for your own)");

  auto shared = base(sv1::IDLE);
  auto add = [&](sv1::SharedItem::Kind kind, const std::string& name) {
    auto* item = shared.add_shared_items();
    item->mutable_key()->set_kind(kind);
    item->mutable_key()->set_name(name);
  };
  add(sv1::SharedItem::INSTRUCTIONS, "CLAUDE.md");
  add(sv1::SharedItem::SKILL, "a");
  add(sv1::SharedItem::SKILL, "b");
  // The instructions file is shown with its place under the home directory. Skills are gathered
  // behind one word, plural for a and b and singular when there is one, as below.
  EXPECT_EQ(SharedLine(shared), "~/.claude/CLAUDE.md \u00b7 skills a, b");
  auto one = base(sv1::IDLE);
  auto* item = one.add_shared_items();
  item->mutable_key()->set_kind(sv1::SharedItem::SKILL);
  item->mutable_key()->set_name("x");
  EXPECT_EQ(SharedLine(one), "skill x");
}

TEST(SummaryTest, JSONKeysInOrderWithOmissions) {
  auto s = base(sv1::IDLE);
  s.set_owner("identities/me");
  s.mutable_source()->set_repository("https://github.com/acme/app");
  *s.mutable_create_time() = at(-3600);
  auto* consent = s.add_endpoint_consent();
  consent->set_hostname("github");
  consent->set_source(sv1::EndpointConsent::LAPTOP);
  consent->set_revision(3);
  auto* good = consent->add_bindings();
  good->set_scope("acme/app");
  good->set_fetch(true);
  good->set_push(true);
  // This scope does not parse and is dropped from the consent's own list. In the flat "bindings"
  // list the whole github entry is absent, though its first binding can be read; github2 appears
  // there.
  consent->add_bindings()->set_scope("not a scope");
  auto* clean = s.add_endpoint_consent();
  clean->set_hostname("github2");
  clean->set_source(sv1::EndpointConsent::ORG);
  auto* b2 = clean->add_bindings();
  b2->set_scope("acme/*");
  b2->set_fetch(true);
  auto j = ToJSON(Summarize(s));
  // Comparing the dumped text also fixes the order of the keys. Unset values are left out, as with
  // the revision of github2, and create_time is one hour before kNow.
  EXPECT_EQ(j.dump(),
            R"({"name":"work","label":"acme/work","id":"instances/g/sessions/s1","short_id":"s1","state":"idle",)"
            R"("owner":"identities/me","repository":"https://github.com/acme/app","bindings":["github2=acme/*"],)"
            R"("endpoint_consent":[{"hostname":"github","source":"LAPTOP","revision":3,"bindings":["acme/app+push"]},)"
            R"({"hostname":"github2","source":"ORG","bindings":["acme/*"]}],"create_time":"2027-03-05T13:07:09Z"})");
}

TEST(ListTest, HeaderRowsAndOrder) {
  EXPECT_EQ(ListColumns(false, false), (std::vector<std::string>{"NAME", "BRANCH", "STATE", "LAST USED"}));
  EXPECT_EQ(ListColumns(true, true), (std::vector<std::string>{"NAME", "OWNER", "BRANCH", "STATE", "LAST USED",
                                                                "HEAD", "ENV", "DIRECTORY", "SHARED"}));
  // The owner column prefers the e-mail of the git identity to "identities/me". IDLE without an
  // idle mode reads as running, and the columns with no value hold "-", with "- at -" for the
  // environment.
  auto s = base(sv1::IDLE);
  s.set_owner("identities/me");
  s.mutable_git_identity()->set_email("me@example.com");
  s.mutable_source()->set_repository("https://gitlab.example/a/b");
  *s.mutable_last_detach_time() = at(-7200);
  EXPECT_EQ(ListRow(s, now, true, true), (std::vector<std::string>{"work", "me@example.com", "-", "running",
                                                                    "2h ago", "-", "- at -", "-", "-"}));

  auto a = base(sv1::IDLE), b = base(sv1::IDLE), c = base(sv1::ATTACHED), never = base(sv1::CREATING);
  a.set_name("a");
  b.set_name("b");
  c.set_name("c");
  never.set_name("never");
  *a.mutable_last_detach_time() = at(-60);
  *b.mutable_last_detach_time() = at(-60);
  *c.mutable_attached_until() = at(60);
  // never has no time of use and goes in first, but must come out last. c is attached until after
  // kNow and leads. a and b tie at one minute and keep their order.
  std::vector<sv1::Session> list = {never, a, b, c};
  SortByLastUsed(list);
  std::vector<std::string> order;
  for (const auto& x : list) order.push_back(x.name());
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b", "never"}));
}

TEST(TrailTest, RowsAndJSON) {
  // A change with all fields set: the row drops "github=" from the scope and joins the two sources
  // with an arrow.
  sv1::ConsentChange moved;
  *moved.mutable_time() = at(0);
  moved.set_hostname("github");
  moved.set_old_source(sv1::EndpointConsent::LAPTOP);
  moved.set_new_source(sv1::EndpointConsent::NONE);
  moved.set_scope("github=acme/app");
  moved.set_actor("me");
  moved.set_revision(4);
  moved.set_via(sv1::ConsentChange::MENU);
  // A change with almost nothing set. Equal sources print once without an arrow, and the scope
  // "github=" has nothing behind the sign and becomes "-".
  sv1::ConsentChange kept;
  kept.set_old_source(sv1::EndpointConsent::ORG);
  kept.set_new_source(sv1::EndpointConsent::ORG);
  kept.set_scope("github=");
  auto rows = TrailRows({moved, kept});
  EXPECT_EQ(rows[0], (std::vector<std::string>{"2027-03-05T14:07:09Z", "github", "LAPTOP \u2192 NONE", "acme/app",
                                                "me", "4"}));
  // The missing time shows as the start of the Unix epoch in a row, whereas the JSON below has an
  // empty string for it.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1970-01-01T00:00:00Z", "", "ORG", "-", "", "0"}));
  auto entries = Trail({moved, kept});
  // Unlike the session summary, a trail entry keeps its empty strings and a revision of 0. An
  // unset via is the one left out; when set, it is written by name.
  EXPECT_EQ(ToJSON(entries[1]).dump(),
            R"({"time":"","hostname":"","old_source":"ORG","new_source":"ORG","scope":"github=","actor":"","revision":0})");
  EXPECT_EQ(ToJSON(entries[0])["via"], "MENU");
}

}  // namespace
}  // namespace zolva::develop
