// The event readers against the fake: gap rebasing across pages, the ways a
// job stream ends, cursors that do not advance or come back, and what the
// requests carry.
#include <gtest/gtest.h>

#include "checks/runs/events.h"
#include "runs_fixture.h"

namespace zolva::runs {
namespace {

using testing::RunsFixture;

class EventsTest : public RunsFixture {};

TEST_F(EventsTest, JobEventGapsAreRebasedOntoTheWholeSequence) {
  // A gap's index counts events within its page. Index 3 on a page of three events puts the gap
  // after the last one, which is allowed.
  fake_.Answer("ReadJobEvents", "",
               R"({"events":[{"eventId":"1"},{"eventId":"2"},{"eventId":"3"}],"gaps":[{"eventIndex":3,"reason":"lost"}],
                   "nextCursor":"c1","streamState":"STREAM_STATE_SEALED","attempt":2})");
  fake_.Answer("ReadJobEvents", "c1",
               R"({"events":[{"eventId":"4"},{"eventId":"5"}],"gaps":[{"eventIndex":0,"reason":"dropped"}],
                   "ended":true,"streamState":"STREAM_STATE_SEALED","attempt":2})");
  // No attempt is asked for, so the requests compared below carry none, though the replies report
  // attempt 2.
  auto events = ReadJobEvents(ctx_, *client_, "instances/i/workflowRuns/w", "build", std::nullopt);
  ASSERT_TRUE(events.ok()) << events.error().Message();
  ASSERT_EQ(events->events.size(), 5u);
  ASSERT_EQ(events->gaps.size(), 2u);
  EXPECT_EQ(events->gaps[0].event_index(), 3);
  // The second page gives index 0, and the three events before that page move it to 0 + 3 = 3, the
  // same place as the first gap. Without the shift it would stand before event 1.
  EXPECT_EQ(events->gaps[1].event_index(), 3);
  EXPECT_EQ(events->gaps[1].reason(), "dropped");
  EXPECT_TRUE(events->ended);
  EXPECT_EQ(events->attempt, 2);
  // The second request differs only by the cursor the first page returned. A sealed first page
  // that still gives a new cursor does not end the read.
  EXPECT_EQ(sent("ReadJobEvents"),
            (std::vector<std::string>{
                R"({"name":"instances/i/workflowRuns/w","job":"build","pageSize":1000})",
                R"({"name":"instances/i/workflowRuns/w","job":"build","cursor":"c1","pageSize":1000})"}));
}

TEST_F(EventsTest, AJobStreamEndsOnAnOpenEmptyPageOrAnImmediateRepeatAndFailsOnAnOlderCursor) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pages;  // cursor sent, answer
    size_t calls;
    const char* error;  // empty: the read succeeds
  };
  // An open stream ends at its first empty page even though that page offers c1. A sealed one ends
  // when c1 is answered with c1 again. In the cycle the cursors run a, b, a: the last differs from
  // the one just sent but was used before, so it is an error and not an end.
  const std::vector<Case> cases = {
      {"an open stream caught up", {{"", R"({"events":[],"nextCursor":"c1","streamState":"STREAM_STATE_OPEN"})"}}, 1, ""},
      {"a sealed stream repeating its cursor",
       {{"", R"({"events":[{}],"nextCursor":"c1"})"}, {"c1", R"({"events":[{}],"nextCursor":"c1"})"}}, 2, ""},
      {"no cursor", {{"", R"({"events":[{}]})"}}, 1, ""},
      {"a cycle",
       {{"", R"({"events":[{}],"nextCursor":"a"})"},
        {"a", R"({"events":[{}],"nextCursor":"b"})"},
        {"b", R"({"events":[{}],"nextCursor":"a"})"}},
       3, "reading job events: the cursor came back to \"a\" after later pages"},
  };
  for (const Case& c : cases) {
    auto f = fresh();
    ASSERT_TRUE(f);
    auto& fake = f->fake;
    // The fake looks event pages up by cursor alone; the empty cursor is the first page.
    for (const auto& [cursor, json] : c.pages) fake.Answer("ReadJobEvents", cursor, json);
    auto events = ReadJobEvents(ctx_, *f->client, "instances/i/workflowRuns/w", "build", 3);
    // Checked for failing reads as well: in the cycle the reply for a would be replayed, so only
    // the count shows that it was not fetched twice.
    EXPECT_EQ(fake.Requests("ReadJobEvents").size(), c.calls) << c.name;
    // Tests the first character, so an empty string means success is expected.
    if (*c.error) {
      ASSERT_FALSE(events.ok()) << c.name;
      EXPECT_EQ(events.error().Message(), c.error);
    } else {
      EXPECT_TRUE(events.ok()) << c.name << ": " << events.error().Message();
    }
    // An attempt given by the caller must already be in the first request.
    EXPECT_NE(fake.Requests("ReadJobEvents")[0].request_json.find(R"("attempt":3)"), std::string::npos) << c.name;
  }
}

TEST_F(EventsTest, AGapBeyondItsPageIsRefused) {
  // On a page of one event, index 1 would still mean after the last event; 2 points past that and
  // cannot be placed.
  fake_.Answer("ReadJobEvents", "", R"({"events":[{}],"gaps":[{"eventIndex":2}],"ended":true})");
  auto events = ReadJobEvents(ctx_, *client_, "w", "build", std::nullopt);
  ASSERT_FALSE(events.ok());
  EXPECT_EQ(events.error().Message(), "reading job events: a gap stands at event 2 of a page of 1");
}

TEST_F(EventsTest, RunEventsKeepStreamsPerPageUntilCaughtUp) {
  fake_.Answer("ReadRunEvents", "", R"({"streams":[{"job":"a","events":[{}]}],"nextCursor":"c1"})");
  fake_.Answer("ReadRunEvents", "c1",
               R"({"streams":[{"job":"a"},{"component":"router"}],"caughtUp":true,"phase":"DONE","outcome":"OUTCOME_FAILED"})");
  auto events = ReadRunEvents(ctx_, *client_, "instances/i/runs/r");
  ASSERT_TRUE(events.ok()) << events.error().Message();
  // Job a appears on both pages and is kept twice; with the router that makes three entries, none
  // merged by job.
  EXPECT_EQ(events->streams.size(), 3u);
  EXPECT_EQ(events->phase, wr::DONE);
  EXPECT_EQ(sent("ReadRunEvents"), (std::vector<std::string>{R"({"name":"instances/i/runs/r","pageSize":1000})",
                                                            R"({"name":"instances/i/runs/r","cursor":"c1","pageSize":1000})"}));
}

TEST_F(EventsTest, RunEventsFailWhenTheCursorDoesNotAdvanceOrComesBack) {
  // None of these pages is caught up, and the third leads back to A, which was already sent.
  fake_.Answer("ReadRunEvents", "", R"({"nextCursor":"A"})");
  fake_.Answer("ReadRunEvents", "A", R"({"nextCursor":"B"})");
  fake_.Answer("ReadRunEvents", "B", R"({"nextCursor":"A"})");
  auto cycle = ReadRunEvents(ctx_, *client_, "instances/i/runs/r");
  ASSERT_FALSE(cycle.ok());
  EXPECT_EQ(cycle.error().Message(), "reading run events: the history cursor did not advance (cursor \"A\")");
  // The empty cursor, A and B are each sent once; the returning A is caught before a fourth
  // request.
  EXPECT_EQ(fake_.Requests("ReadRunEvents").size(), 3u);

  auto f = fresh();
  ASSERT_TRUE(f);
  // No cursor and not caught up is an error here, unlike a job stream, where a missing cursor ends
  // the read. Otherwise a cut-off history would look complete.
  f->fake.Answer("ReadRunEvents", "", R"({"caughtUp":false})");
  auto none = ReadRunEvents(ctx_, *f->client, "instances/i/runs/s");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "reading run events: the history cursor did not advance (cursor \"\")");
}

TEST_F(EventsTest, AFailedCallFailsTheReadAndTheFakeRefusesACallWithoutTheBearer) {
  // With a good reply in place, the bearer check is the only thing left that can fail the call.
  fake_.Answer("ReadRunEvents", "", R"({"caughtUp":true})");
  // Dials the fixture's own server with no credentials, so the request arrives without an
  // authorization header.
  auto conn = platform::connection::Dial(server_->url(), {auth::NewAnonymous(), "", "", false});
  ASSERT_TRUE(conn.ok());
  platform::sandbox::WorkflowRunsClient anonymous(*conn);
  auto events = ReadRunEvents(ctx_, anonymous, "instances/i/runs/r");
  ASSERT_FALSE(events.ok());
  EXPECT_EQ(events.error().Message(),
            "reading run events: rpc error: code = Unauthenticated desc = missing or wrong bearer");
}

}  // namespace
}  // namespace zolva::runs
