/*
 * Feeds a ResumeState hand-made stream events and checks two results: the position it would ask
 * for on the next open, and the exact order of calls it makes on its display. A test plays a
 * stream in the order of a real one: beginStream, then opened, then a preface, then output through
 * beforeStdout and received. Positions outlive a stream, so several tests begin a second one to
 * see what the first left behind.
 */
#include "develop/attach/resume.h"
#include "sandbox/runtime/session/v1/session.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zolva::develop::attach {
namespace {

// Logs the calls as strings so that a test compares their order as well as their arguments. Show
// also moves cur, so Current() follows the PTY last shown. Current() itself is not logged, so
// asking for it does not disturb the expected lists.
class Recorder final : public ResumeDisplay {
 public:
  void Show(int pty, int mode) override {
    calls.push_back("show " + std::to_string(pty) + " " + std::to_string(mode));
    cur = pty;
  }
  int Current() override { return cur; }
  void Drop() override { calls.push_back("drop"); }
  void Continue() override { calls.push_back("continue"); }
  void Suspend() override { calls.push_back("suspend"); }
  void Fresh() override { calls.push_back("fresh"); }
  std::vector<std::string> calls;
  int cur = 1;
};

// With pty left at 0 the preface is taken for PTY 1: the cases below that pass none expect "show 1
// ...".
sv1::AttachResponse::Preface preface(uint64_t inc, int64_t start, bool resumed, uint32_t pty = 0,
                                     bool snapshot = false) {
  sv1::AttachResponse::Preface p;
  p.set_incarnation(inc);
  p.set_start(start);
  p.set_resumed(resumed);
  p.set_pty_id(pty);
  p.set_snapshot(snapshot);
  return p;
}

TEST(ResumeState, FirstOpenAsksForNothing) {
  Recorder d;
  ResumeState r(&d);
  auto res = r.resumeFor(r.current());
  EXPECT_EQ(res.incarnation(), 0u);
  EXPECT_EQ(res.offset(), 0);
  EXPECT_EQ(res.pty_id(), 0u);
  // A PTY asked for by number is named in the request even with no position stored for it.
  EXPECT_EQ(r.resumeFor(3).pty_id(), 3u);
}

TEST(ResumeState, OffsetCountsOutputSinceThePreface) {
  Recorder d;
  ResumeState r(&d);
  r.beginStream();
  r.opened(true, false);
  r.preface(preface(7, 500, false));
  r.beforeStdout();
  r.received(1000);
  auto res = r.resumeFor(r.current());
  EXPECT_EQ(res.incarnation(), 7u);
  // The preface's start of 500 plus the 1000 bytes received since gives 1500.
  EXPECT_EQ(res.offset(), 1500);
}

struct PrefaceCase {
  const char* name;
  bool stored;  // a position of incarnation 7 exists for PTY 1
  bool kept;
  bool resident;
  sv1::AttachResponse::Preface p;
  std::vector<std::string> calls;
  // False in each case below: a preface uses up the kept screen whichever way it is decided.
  bool keptAfter;
};

TEST(ResumeState, Prefaces) {
  const std::vector<PrefaceCase> cases = {
      {"resumed continues the screen", true, false, true, preface(7, 10, true), {"continue"}, false},
      {"resumed after a hand-off only clears kept", true, true, true, preface(7, 10, true), {}, false},
      {"snapshot starts blank unpainted", true, false, true, preface(7, 10, false, 0, true), {"drop", "show 1 2"},
       false},
      {"same incarnation in a resident session keeps the screen", true, false, true, preface(7, 10, false),
       {"drop", "continue"}, false},
      {"same incarnation, not resident: blank", true, false, false, preface(7, 10, false), {"drop", "show 1 1"},
       false},
      {"new incarnation: blank", true, false, true, preface(8, 0, false), {"drop", "show 1 1"}, false},
      {"blank after a hand-off suspends first", true, true, true, preface(8, 0, false),
       {"drop", "suspend", "show 1 1"}, false},
      {"another PTY is switched to", false, false, true, preface(7, 0, true, 2), {"show 2 0"}, false},
  };
  for (const PrefaceCase& c : cases) {
    Recorder d;
    ResumeState r(&d);
    if (c.stored) {
      r.beginStream();
      r.preface(preface(7, 0, false));
    }
    // A second stream is needed here, since the stored position already used up the first one's
    // preface.
    r.beginStream();
    // A stream begins not resident; opened(true) makes it so.
    if (c.resident) r.opened(true, false);
    // Drops what the setup logged, so that only the calls made for c.p are compared.
    d.calls.clear();
    r.setKept(c.kept);
    r.preface(c.p);
    EXPECT_EQ(d.calls, c.calls) << c.name;
    EXPECT_EQ(r.kept(), c.keptAfter) << c.name;
  }
}

TEST(ResumeState, InvalidPrefaceForgetsThePosition) {
  Recorder d;
  ResumeState r(&d);
  r.beginStream();
  r.preface(preface(7, 100, false));
  r.beginStream();
  // Incarnation 0 is not valid, so the position stored under 7 goes and the next request asks for
  // 0.
  r.preface(preface(0, 5, false));
  EXPECT_EQ(r.resumeFor(1).incarnation(), 0u);
}

TEST(ResumeState, OnlyTheFirstPrefaceCountsOutsideMultiPTY) {
  Recorder d;
  ResumeState r(&d);
  r.beginStream();
  r.preface(preface(7, 100, false));
  // No beginStream comes between the two, so incarnation 9 is ignored and 7 stays.
  r.preface(preface(9, 5, false));
  EXPECT_EQ(r.resumeFor(1).incarnation(), 7u);
}

TEST(ResumeState, OutputWithoutPrefaceStartsFreshOnPTY1) {
  Recorder d;
  // Display and state both start on PTY 2, which makes the move to PTY 1 visible.
  d.cur = 2;
  ResumeState r(&d, 2);
  r.beginStream();
  r.beforeStdout();
  EXPECT_EQ(r.current(), 1u);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"show 1 1", "fresh", "drop"}));
  // A second chunk decides nothing more.
  d.calls.clear();
  r.beforeStdout();
  EXPECT_TRUE(d.calls.empty());
}

TEST(ResumeState, NotResidentMovesToPTY1Fresh) {
  Recorder d;
  d.cur = 3;
  ResumeState r(&d, 3);
  // Holds the PTY number the callback was given, not a count of calls.
  int switched = 0;
  r.setSwitched([&](uint32_t p) { switched = int(p); });
  r.beginStream();
  r.opened(false, true);
  EXPECT_EQ(r.current(), 1u);
  EXPECT_EQ(switched, 1);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"show 1 1", "fresh", "drop"}));
}

}  // namespace
}  // namespace zolva::develop::attach
