// The interactive acceptance on a real pseudo-terminal: the checklist is
// shown for the missing documents, and only a confirmed checklist is
// recorded. The child runs its own fake platform; ctest runs each test in a
// process of its own, so nothing of gRPC is running when it forks.
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "frame/platform/legal_terms.h"
#include "platform/iamv2/clients.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::legalterms {
namespace {

namespace v2 = ::zolvane::platform::iam::v2;

void readUntil(int master, std::string& screen, const std::string& want) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buf[4096];
  while (screen.find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
    struct pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return;
    screen.append(buf, static_cast<size_t>(n));
  }
}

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

struct PtyRun {
  std::string screen, report;
};

PtyRun runOnPty(const std::string& keys) {
  int report[2];
  EXPECT_EQ(::pipe(report), 0);
  int master = -1;
  struct winsize ws{30, 100, 0, 0};
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    ::close(report[0]);
    std::string result = promptAndReport();
    [[maybe_unused]] ssize_t n = ::write(report[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(report[1]);
  PtyRun run;
  readUntil(master, run.screen, "q cancel");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (char c : keys) {
    [[maybe_unused]] ssize_t n = ::write(master, &c, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  char buf[256];
  ssize_t n;
  // Keep draining the child's terminal until it is done.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool reaped = false;
  while (!reaped && std::chrono::steady_clock::now() < until) {
    struct pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      n = ::read(master, buf, sizeof buf);
      if (n > 0) run.screen.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    reaped = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!reaped) {  // a stuck child fails the test rather than hanging it
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  while ((n = ::read(report[0], buf, sizeof buf)) > 0) run.report.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  ::close(master);
  return run;
}

TEST(LegalTermsPtyTest, BothDocumentsTickedAndConfirmedAreRecorded) {
  // A refused enter first (one box ticked), then the second box and enter.
  PtyRun run = runOnPty(" \rj \r");
  EXPECT_EQ(run.report, "ok accepted agent-skills-tos.v1 sfdpa.v1") << run.screen;
  EXPECT_NE(run.screen.find("I agree to the Agent Skills Terms of Service"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("Please accept all agreements before continuing."), std::string::npos) << run.screen;
}

TEST(LegalTermsPtyTest, ACancelledChecklistRecordsNothing) {
  PtyRun run = runOnPty(" q");
  EXPECT_EQ(run.report, "legal agreements must be accepted to proceed") << run.screen;
}

}  // namespace
}  // namespace zolva::legalterms
