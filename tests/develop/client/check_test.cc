/*
 * Runs the client's RunCheck against a fake server that plays back scripted RunCI responses, and
 * checks what reaches the caller. Small builders each make one response, and a test strings them
 * into a script before it calls run, which passes the session and three string streams to the
 * client. Step output is then read from one stream and the run's own report from another, while
 * the result is either an outcome or an error. ToJSON turns the outcome into the record that the
 * tests compare field by field.
 */
#include "develop/client/check.h"

#include <gtest/gtest.h>

#include <sstream>

#include "client_fixture.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {
namespace {

using testing::ClientFixture;
using Resp = sv1::RunCIResponse;

Resp started(std::vector<std::string> jobs) {
  Resp r;
  for (auto& j : jobs) r.mutable_started()->add_jobs(j);
  r.mutable_started()->mutable_config_digest()->set_hash("sha256:abc");
  return r;
}
Resp stepStarted(const std::string& job, int index, const std::string& name, std::vector<std::string> cmd) {
  Resp r;
  auto* s = r.mutable_step_started();
  s->set_job(job);
  s->set_index(index);
  s->set_name(name);
  for (auto& c : cmd) s->add_cmd(c);
  return r;
}
Resp out(const std::string& bytes) {
  Resp r;
  r.set_stdout(bytes);
  return r;
}
Resp stepFinished(const std::string& job, int index, int code, int millis) {
  Resp r;
  auto* f = r.mutable_step_finished();
  f->set_job(job);
  f->set_index(index);
  f->set_exit_code(code);
  f->mutable_elapsed()->set_nanos(millis * 1000000);
  return r;
}
// The defaults suit a passing run, which has no failed job or step to name.
Resp finished(bool passed, int64_t seconds, int nanos, const std::string& job = "", int step = 0) {
  Resp r;
  auto* f = r.mutable_finished();
  f->set_passed(passed);
  f->mutable_elapsed()->set_seconds(seconds);
  f->mutable_elapsed()->set_nanos(nanos);
  f->set_failed_job(job);
  f->set_failed_step(step);
  return r;
}

class RunCheckTest : public ClientFixture {
 protected:
  // The base class sets up first, because put and dial rely on the fixture. The name is taken from
  // the stored session, so requests can be compared with it.
  void SetUp() override {
    ClientFixture::SetUp();
    session_ = put("s1").name();
    client_ = dial(plainURL());
  }
  Result<CheckOutcome> run(const std::string& job = "") {
    return client_->RunCheck(ctx_, session_, job, stdout_, stderr_, progress_);
  }
  std::string session_;
  std::shared_ptr<const Client> client_;
  // Nothing clears these between runs, so a second run in the same test adds to the text of the
  // first.
  std::ostringstream stdout_, stderr_, progress_;
};

TEST_F(RunCheckTest, APassingRun) {
  // The step's colours, a title, a link and a device control string, some
  // split between two pieces of the stream: every sequence goes whole.
  fake_.ScriptRunCI({{started({"lint\x1b]0;x\x07"}), stepStarted("lint\x1b", 0, "", {"make", "lint"}),
                      out("ok \x1b[32mgreen\x1b[0m\n"), out("\x1b]0;title\x07\x1b]8;;https://x.test\x1b\\link"),
                      out("\x1b]8;;\x1b\\\n\x1bP1$r"), out("q\x1b\\done\n\x1b[3"), out("1mred\x1b[0m\n"),
                      stepFinished("lint", 0, 0, 1500), finished(true, 4, 12000000)}});
  auto got = run("lint");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The job goes out as the caller gave it, and the run is asked for inside the session.
  auto req = lastRequest<sv1::RunCIRequest>("RunCI");
  EXPECT_EQ(req.name(), session_);
  EXPECT_EQ(req.job(), "lint");
  EXPECT_EQ(req.target(), sv1::RunCIRequest::IN_SESSION);
  // The cleaner has to remember an unfinished sequence between pieces: one ends in ESC[3 and the
  // next begins with 1mred, so cleaning each alone would let "1m" through.
  EXPECT_EQ(stdout_.str(), "ok green\nlink\ndone\nred\n");  // step output cleaned, as a guest's is
  std::string p = progress_.str();
  // The job names in the script carry escapes too, one of them a lone ESC at the end, yet the
  // labels below come out as plain lint[0].
  EXPECT_EQ(p.find('\x1b'), std::string::npos) << p;  // plane text cleaned
  EXPECT_NE(p.find("\u2500\u2500 lint[0]: make lint\n"), std::string::npos) << p;
  EXPECT_NE(p.find("\u2500\u2500 lint[0]: exit 0 (1.5s)\n"), std::string::npos) << p;
  // 4 seconds and 12000000 nanoseconds print as 4.012s, here and in the record.
  EXPECT_NE(p.find(std::string("PASS in 4.012s (") + kCheckAdvisory + ")\n"), std::string::npos) << p;
  auto j = ToJSON(*got);
  EXPECT_EQ(j["elapsed"], "4.012s");
  EXPECT_EQ(j["config_digest"], "sha256:abc");
  // Fields with nothing to say are left out of the record, not written as empty values.
  EXPECT_FALSE(j.contains("skipped"));
  EXPECT_FALSE(j.contains("environment_drift"));
  EXPECT_FALSE(j.contains("failed_job"));
}

// A failed check is returned as an error, so the outcome travels inside CheckFailedError and the
// caller can still write the full record.
TEST_F(RunCheckTest, AFailedStepCarriesTheOutcome) {
  Resp st = started({"lint"});
  auto* skip = st.mutable_started()->add_skipped_checks();
  skip->set_job("deploy");
  skip->set_reason("secrets\n");
  fake_.ScriptRunCI({{st, finished(false, 0, 250000000, "lint", 2)}});
  auto got = run();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "checks failed: lint step 2 exited non-zero");
  const auto* failed = got.error().As<CheckFailedError>();
  ASSERT_NE(failed, nullptr);
  auto j = ToJSON(failed->Outcome());
  EXPECT_EQ(j["failed_job"], "lint");
  EXPECT_EQ(j["failed_step"], 2);
  // Below one second the time is given in milliseconds: 250000000 nanoseconds are 250ms.
  EXPECT_EQ(j["elapsed"], "250ms");
  EXPECT_EQ(j["skipped"][0]["reason"], "secrets\n");  // the record keeps the plane's text
  // The newline at the end of the reason is gone here, since it would break the progress line in
  // two.
  EXPECT_NE(progress_.str().find("Skipped deploy: declares secrets, which only CI provides\n"), std::string::npos)
      << progress_.str();
  EXPECT_NE(progress_.str().find("FAIL: lint step 2 exited non-zero (250ms)\n"), std::string::npos);
}

// A run that breaks off says nothing about the checks. Both cases therefore give an error that is
// not a CheckFailedError, which is how a caller tells them from a failed step.
TEST_F(RunCheckTest, BrokenRunsHaveNoOutcome) {
  // The stream closes normally but without a finished response, and that alone counts as an error.
  fake_.ScriptRunCI({{started({})}});
  auto ended = run();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().Message(), "the check run ended before it finished");
  EXPECT_EQ(ended.error().As<CheckFailedError>(), nullptr);

  fake_.ScriptRunCI({{started({"a"})}, grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "not live")});
  auto refused = run();
  ASSERT_FALSE(refused.ok());
  // Only the prefix is compared; it names the session, and the text after it is left open.
  EXPECT_EQ(refused.error().Message().rfind("running checks in " + session_ + ": ", 0), 0u);
  EXPECT_EQ(refused.error().As<CheckFailedError>(), nullptr);

  CheckOutcome none;
  // With no jobs recorded, the field reads as null and not as an empty array.
  EXPECT_TRUE(ToJSON(none)["jobs"].is_null());
}

}  // namespace
}  // namespace zolva::develop
