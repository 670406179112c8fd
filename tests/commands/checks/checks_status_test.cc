// `Status` as run and rerun hand a Run to it: one pass, or a watch that
// prints a block per visible change and ends on the Run's fold.
#include <sstream>

#include <gtest/gtest.h>

#include "checks/resolve/resolver.h"
#include "commands/checks/checks_impl.h"
#include "frame/zolverr.h"
#include "google/protobuf/timestamp.pb.h"
#include "runs_fixture.h"

namespace zolva::commands::checks {
namespace {

// Runs checksStatusImpl against a scripted Run and compares the exact text it prints with the exit
// code its error carries. script() queues a GetRun and a ListWorkflowRuns answer per pass,
// status() builds the command around the fixture's client and the two string streams, and the
// tests count GetRun requests to learn how many passes were made. Scripts must be queued before
// Status is called, because it returns only when its passes are over.
constexpr char kRun[] = "instances/g1/runs/r1";

class StatusWatch : public runs::testing::RunsFixture {
 protected:
  checksStatusImpl status(bool watch, const std::string& format) {
    checksImpl base;
    // The fixture keeps ownership of the client; the empty deleter stops this shared_ptr from
    // deleting it a second time.
    base.runs = std::shared_ptr<platform::sandbox::WorkflowRunsClient>(client_.get(), [](auto*) {});
    base.parent = "instances/g1";
    base.Out = printable::Writer(out_);
    base.Err = printable::Writer(err_);
    base.OutputFormat = format;
    checksStatusImpl s(base);
    s.watch = watch;
    // The watch sleeps in real time here, so a short interval keeps the test quick.
    s.interval = std::chrono::milliseconds(5);
    return s;
  }
  void script(const std::vector<std::pair<std::string, std::string>>& passes) {
    for (const auto& [phase, job] : passes) {
      // The outcome is OUTCOME_FAILED even while the phase is RUNNING or QUEUED. A pass that
      // prints "running" therefore shows that the phase is looked at before the outcome.
      fake_.Answer("GetRun", kRun,
                   std::string("{\"name\":\"") + kRun + "\",\"phase\":\"" + phase +
                       "\",\"outcome\":\"OUTCOME_FAILED\",\"context\":{}}");
      fake_.Answer("ListWorkflowRuns", std::string(kRun) + "@",
                   "{\"workflow_runs\":[{\"name\":\"w\",\"workflow\":\"ci\",\"jobs\":[{\"name\":\"test\",\"phase\":\"" +
                       job + "\",\"outcome\":\"OUTCOME_FAILED\"}]}]}");
    }
  }
  std::ostringstream out_, err_;
};

TEST_F(StatusWatch, PrintsEachChangeOnceAndExitsOnTheFold) {
  // The second pass equals the first and must print nothing: three GetRun requests, but two blocks
  // with a blank line between them.
  script({{"RUNNING", "RUNNING"}, {"RUNNING", "RUNNING"}, {"DONE", "DONE"}});
  auto s = status(true, "");
  auto got = s.Status(ctx_, resolve::runRef("r1"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(zolverr::IsExit(got.error()), 1);
  const std::string head = std::string("Run:     ") + kRun + "\nTrigger: presubmit\n";
  EXPECT_EQ(out_.str(), head +
                            "Status:  running\n\nWORKFLOW  CHECK  STATUS\nci        test   running\n"
                            "\n" +
                            head + "Status:  failed\n\nWORKFLOW  CHECK  STATUS\nci        test   failed\n");
  EXPECT_EQ(fake_.Requests("GetRun").size(), 3u);
}

TEST_F(StatusWatch, JSONPrintsOnlyTheFinishedRun) {
  // The QUEUED pass leaves no trace in the output, so a reader of the JSON gets one document.
  script({{"QUEUED", "QUEUED"}, {"DONE", "DONE"}});
  auto s = status(true, "json");
  auto got = s.Status(ctx_, resolve::runRef("r1"));
  EXPECT_EQ(zolverr::IsExit(got.error()), 1);
  EXPECT_EQ(out_.str(),
            std::string("{\"run\":\"") + kRun +
                "\",\"trigger\":\"presubmit\",\"phase\":\"DONE\",\"outcome\":\"FAILED\",\"failed\":true,\"checks\":[{"
                "\"workflow\":\"ci\",\"check\":\"test\",\"phase\":\"DONE\",\"outcome\":\"FAILED\"}]}\n");
}

TEST_F(StatusWatch, WithoutWatchAnUnfinishedRunIsOnePassAndExitsZero) {
  // One pass is scripted and one GetRun expected; the unfinished phase shows in the JSON although
  // its outcome already reads failed.
  script({{"RUNNING", "RUNNING"}});
  auto s = status(false, "json");
  EXPECT_TRUE(s.Status(ctx_, resolve::runRef("r1")).ok());
  EXPECT_NE(out_.str().find("\"phase\":\"RUNNING\""), std::string::npos) << out_.str();
  EXPECT_EQ(fake_.Requests("GetRun").size(), 1u);
}

}  // namespace
}  // namespace zolva::commands::checks
