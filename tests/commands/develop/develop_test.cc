// The develop family in process: its option rules, and attach's ending
// (detach, shell exit, a session that waits for its workspace) driven
// through an injected attacher against the Sessions fake.
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/command.h"
#include "commands/develop/develop.h"
#include "commands/develop/develop_commands.h"
#include "commands/options/develop.h"
#include "frame/config.h"
#include "frame/exit_status.h"
#include "frame/output.h"
#include "frame/zolverr.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "support/test_org.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"
#include "tests/commands/develop/sessions_home.h"

namespace zolva::commands::develop {
namespace {

namespace fs = std::filesystem;

using ::zolva::testing::kGroup;

TEST(ParseKeep, WordsDurationsAndTheirLimits) {
  struct Case {
    std::string in;
    Duration d;
    std::string word, err;
  } cases[] = {
      {"", {}, "", ""},
      {" park ", {}, "park", ""},
      {"always", {}, "always", ""},
      {"8h", std::chrono::hours(8), "", ""},
      {"1h30m", std::chrono::minutes(90), "", ""},
      {"24h", std::chrono::hours(24), "", ""},
      {"24h1s", {}, "", "--keep 24h1s: the session keeps running for at most 24h0m0s; for longer, --keep always"},
      {"0s", {}, "", "--keep 0s: the duration must be above zero"},
      {"-5m", {}, "", "--keep -5m: the duration must be above zero"},
      {"Always", {}, "", "--keep \"Always\": want a duration such as 8h (up to 24h), always, or park"},
  };
  for (const auto& c : cases) {
    auto got = options::ParseKeep(c.in);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(std::get<0>(*got), c.d) << c.in;
    EXPECT_EQ(std::get<1>(*got), c.word) << c.in;
  }
}

TEST(ReadCache, TheEnvironmentOnlyWhenTheFlagWasNotGiven) {
  struct Case {
    const char* env;
    bool set, flag;
    bool want;
    std::string err;
  } cases[] = {
      {nullptr, false, false, false, ""},   {"", false, false, false, ""},
      {"true", false, false, true, ""},     {"false", false, true, false, ""},
      {"TRUE", false, false, false, "ZOLVA_DEVELOP_CACHE=\"TRUE\": want true or false"},
      {"TRUE", true, false, false, ""},  // --cache=false given: the variable is not read
  };
  for (const auto& c : cases) {
    if (c.env) ::setenv("ZOLVA_DEVELOP_CACHE", c.env, 1);
    else ::unsetenv("ZOLVA_DEVELOP_CACHE");
    options::DevelopOptions o;
    o.CacheSet = c.set;
    o.Cache = c.flag;
    Status s = o.ReadCache();
    if (!c.err.empty()) {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().Message(), c.err);
    } else {
      ASSERT_TRUE(s.ok()) << s.error().Message();
      EXPECT_EQ(o.Cache, c.want);
    }
  }
  ::unsetenv("ZOLVA_DEVELOP_CACHE");
}

TEST(WithoutExit, DropsExitErrorsFromJoinsAndChains) {
  Error exit = attach::NewExitError(3);
  EXPECT_FALSE(withoutExit(exit));
  EXPECT_FALSE(withoutExit(Wrap(exit, "attaching")));
  Error other = NewError("the forwarder failed");
  Error rest = withoutExit(Join({exit, other}));
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest.Message(), "the forwarder failed");
  EXPECT_FALSE(withoutExit(Join({exit, Wrap(attach::NewExitError(4), "again")})));
  EXPECT_EQ(withoutExit(other).Message(), other.Message());
}

// An attacher that ends every attach as it is told and records what it got.
class scriptedAttacher final : public attach::SessionAttacher {
 public:
  Status Attach(const Context&, const std::string& name, int, int, int, attach::Writer&, attach::Writer&) override {
    names.push_back(name);
    return end;
  }
  Status AttachWorkspace(const Context& ctx, const std::string& name, int rows, int cols, int in, attach::Writer& out,
                         attach::Writer& err, const dv::Workspace*) override {
    return Attach(ctx, name, rows, cols, in, out, err);
  }
  Status AttachFrom(const Context& ctx, const sv1::Session& session, int rows, int cols, int in, attach::Writer& out,
                    attach::Writer& err, const dv::Workspace* ws) override {
    noLogin = sandbox::noLogin(ctx);
    return AttachWorkspace(ctx, session.name(), rows, cols, in, out, err, ws);
  }
  Status end;
  std::vector<std::string> names;
  bool noLogin = false;
};

class DevelopAttachTest : public SessionsHomeTest {
 protected:
  void SetUp() override {
    startHome("develop-attach");
    sv1::Session s;
    s.set_name(std::string("instances/") + kGroup + "/sessions/aaaa1111");
    s.set_short_id("aaaa1111");
    s.set_display_name("app/brave-otter");
    s.set_owner("identities/me");
    s.set_phase(sv1::IDLE);
    s.mutable_source()->set_repository("https://github.com/acme/app");
    name_ = fake_.Put(s).name();
    saved_ = seams();
    seams().newForwarder = nullptr;
    seams().newAttacher = [this](developImpl&, attach::Options o) -> Result<std::shared_ptr<attach::Attacher>> {
      options_ = o;
      return std::shared_ptr<attach::Attacher>(attacher_);
    };
  }
  void TearDown() override {
    seams() = saved_;
    stopHome();
  }

  Status run(std::vector<std::string> args) {
    auto cmd = Develop();
    cmd->silence_errors = cmd->silence_usage = true;  // as under the root
    cmd->SetIn(&in_);
    cmd->SetOut(&out_);
    cmd->SetErr(&err_);
    args.insert(args.end(), {"--parent", kGroup});
    return cmd->Execute(Context::Background(), args);
  }

  std::string name_;
  Seams saved_;
  std::shared_ptr<scriptedAttacher> attacher_ = std::make_shared<scriptedAttacher>();
  attach::Options options_;
  std::istringstream in_;
  std::ostringstream out_, err_;
};

TEST_F(DevelopAttachTest, AShellExitEndsTheProcessWithItsStatus) {
  attacher_->end = attach::NewExitError(3);
  Status s = run({"aaaa1111", "--keep", "2h", "--escape", "none"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(zolverr::IsExit(s.error()), std::optional<int>(3));
  EXPECT_NE(err_.str().find("Reattaching acme/app/brave-otter"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("session shell exited with code 3\n"), std::string::npos) << err_.str();
  EXPECT_EQ(attacher_->names, std::vector<std::string>{name_});
  EXPECT_TRUE(attacher_->noLogin) << "the attach may start an interactive sign-in";
  EXPECT_EQ(options_.Hold, std::chrono::hours(2));
  EXPECT_EQ(options_.Escape, '\0');
  EXPECT_FALSE(options_.Interactive);
  EXPECT_FALSE(fake_.Calls("GetSession").empty()) << "the session was not read again for the detach line";

  std::ostringstream printed;
  EXPECT_EQ(exitstatus::Decide(s.error(), false, printed, ""), 3);
  EXPECT_EQ(printed.str(), "");
}

TEST_F(DevelopAttachTest, AStatusBeyondOneByteIsNotReadAsSuccess) {
  attacher_->end = attach::NewExitError(256);
  Status s = run({"aaaa1111"});
  ASSERT_FALSE(s.ok());
  std::ostringstream printed;
  EXPECT_EQ(exitstatus::Decide(s.error(), false, printed, ""), 255);
}

TEST_F(DevelopAttachTest, ADetachSucceedsAndOneWithAShellExitKeepsTheStatus) {
  auto detach = std::make_shared<attach::Detach>();
  attacher_->end = Error(detach);
  Status s = run({"aaaa1111"});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_NE(err_.str().find("Detached from acme/app/brave-otter"), std::string::npos) << err_.str();

  err_.str("");
  attacher_->end = Join({Error(detach), attach::NewExitError(2)});
  s = run({"aaaa1111"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(zolverr::IsExit(s.error()), std::optional<int>(2));
  EXPECT_NE(err_.str().find("session shell exited with code 2"), std::string::npos) << err_.str();
}

TEST_F(DevelopAttachTest, OtherEndingsAreTheCommandsError) {
  attacher_->end = attach::ErrAwaitsWorkspace();
  Status s = run({"aaaa1111"});
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(Is(s.error(), attach::ErrAwaitsWorkspace()));
  EXPECT_NE(s.error().Message().find(": acme/app/brave-otter was opened on "), std::string::npos) << s.error().Message();

  attacher_->end = NewError("stream broke");
  s = run({"aaaa1111"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "stream broke");
  EXPECT_FALSE(zolverr::IsExit(s.error()));

  attacher_->end = OkStatus();
  EXPECT_TRUE(run({"aaaa1111"}).ok());
}

TEST_F(DevelopAttachTest, AHalfDoneWithIsAFailureAfterItsLines) {
  seams().allowWith = [](developImpl&, const Context&, const sv1::Session& session, sv1::Session* updated,
                         std::vector<std::string>* lines) -> Status {
    *updated = session;
    lines->push_back("github:acme/tools: allowed on the session");
    return NewError("the session was changed, but this laptop's remembered approvals were not");
  };
  Status s = run({"aaaa1111", "--with", "github:acme/tools"});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().Message().find("remembered approvals were not"), std::string::npos);
  EXPECT_NE(err_.str().find("github:acme/tools: allowed on the session\n"), std::string::npos) << err_.str();
  EXPECT_TRUE(attacher_->names.empty()) << "a failed --with must not go on to attach";
}

TEST_F(DevelopAttachTest, ABadEscapeIsRefusedBeforeAnAttach) {
  Status s = run({"aaaa1111", "--escape", "ab"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "--escape must be a single character or \"none\", got \"ab\"");
  EXPECT_TRUE(attacher_->names.empty());
}

}  // namespace
}  // namespace zolva::commands::develop
