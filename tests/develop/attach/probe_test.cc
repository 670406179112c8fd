// attach-probe on a terminal of its own against the Sessions fake with a
// bash per session: typing, the escape detach, the shell's exit status, and
// the terminal's modes afterwards.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pty_child.h"
#include "tests/fake/sessions/guest.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"

namespace zolva::develop::attach::testing {
namespace {

namespace fs = zolva::fake::sessions;
namespace sv1 = ::zolvane::sandbox::runtime::session::v1;
constexpr char kName[] = "instances/g1/sessions/abcdefghijk";

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<fs::SessionsServer>(&fake_);
    ASSERT_TRUE(server_->Start().ok());
    sv1::Session s;
    s.set_name(kName);
    s.set_display_name("app");
    s.set_phase(sv1::IDLE);
    s.set_idle(sv1::PARK_WHEN_IDLE);
    fake_.Put(s);
    guest_ = std::make_unique<fs::ShellGuest>(&fake_, fs::ShellGuest::Options{});
    fake_.SetGuest(guest_.get());
    char tmpl[] = "/tmp/zolva-probe-home-XXXXXX";
    home_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    fake_.SetGuest(nullptr);
    server_->Shutdown();
    guest_.reset();
    (void)!std::system(("rm -rf " + home_).c_str());
  }

  std::unique_ptr<PtyChild> probe(std::vector<std::string> extra) {
    std::vector<std::string> args{ATTACH_PROBE_BIN, "--api", "http://" + server_->address(), "--session", kName};
    for (auto& e : extra) args.push_back(e);
    std::string home = home_;
    return std::make_unique<PtyChild>([args, home] {
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("XDG_CACHE_HOME");
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
    });
  }

  fs::SessionsFake fake_;
  std::unique_ptr<fs::SessionsServer> server_;
  std::unique_ptr<fs::ShellGuest> guest_;
  std::string home_;
};

TEST_F(ProbeTest, TypedCommandRunsAndEscapeDotDetaches) {
  auto p = probe({"--no-screen"});
  ASSERT_TRUE(p->ok());
  ASSERT_TRUE(p->waitFor("Attached to app")) << p->output();
  ASSERT_TRUE(p->waitFor("$ ")) << p->output();
  EXPECT_TRUE(p->rawNow());
  p->type("echo h''i\r");
  ASSERT_TRUE(p->waitFor("hi\r\n")) << p->output();
  p->type("~.");
  ASSERT_TRUE(p->waitFor("Return with: zolva develop abcdefgh")) << p->output();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_NE(p->output().find("Detached from app; it parks."), std::string::npos) << p->output();
  EXPECT_TRUE(p->modesAsBefore());
}

TEST_F(ProbeTest, ShellExitStatusBecomesTheProbes) {
  auto p = probe({"--no-screen"});
  ASSERT_TRUE(p->ok());
  ASSERT_TRUE(p->waitFor("$ ")) << p->output();
  p->type("exit 3\r");
  ASSERT_TRUE(p->waitFor("Return with: zolva develop abcdefgh")) << p->output();
  EXPECT_EQ(p->wait(), 3);
  EXPECT_NE(p->output().find("Detached from app; it parks."), std::string::npos) << p->output();
  EXPECT_TRUE(p->modesAsBefore());
}

TEST_F(ProbeTest, StatusRowAndCtrlBracketDetach) {
  auto p = probe({});
  ASSERT_TRUE(p->ok());
  ASSERT_TRUE(p->waitFor("$ ")) << p->output();
  p->type("echo r''ow\r");
  ASSERT_TRUE(p->waitFor("row")) << p->output();
  p->type("\x1d");
  ASSERT_TRUE(p->waitFor("Return with: zolva develop abcdefgh")) << p->output();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_TRUE(p->modesAsBefore());
}

TEST_F(ProbeTest, BadEscapeIsRefused) {
  auto p = probe({"--escape", "ab"});
  ASSERT_TRUE(p->ok());
  EXPECT_EQ(p->wait(), 1);
  EXPECT_NE(p->output().find("--escape must be a single character or \"none\", got \"ab\""), std::string::npos);
}

}  // namespace
}  // namespace zolva::develop::attach::testing
