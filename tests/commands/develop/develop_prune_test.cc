// Remembered answers of sessions that are gone are forgotten at the next
// listing, and only after a listing that reached its last page.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "cli/command.h"
#include "commands/develop/develop.h"
#include "commands/develop/develop_commands.h"
#include "frame/config.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "support/test_org.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"
#include "tests/commands/develop/sessions_home.h"

namespace zolva::commands::develop {
namespace {

namespace fs = std::filesystem;

using ::zolva::testing::kGroup;

// Each test starts with a fake holding one idle and one reaped session, and an answers file that
// names those two plus a third session the fake was never given. Running a command that lists
// sessions then shows which of the three answers survive on disk.
class PruneTest : public SessionsHomeTest {
 protected:
  void SetUp() override {
    startHome("develop-prune");
    sv1::Session s;
    s.set_name(live_);
    s.set_short_id("aaaa1111");
    s.set_owner("identities/me");
    s.set_phase(sv1::IDLE);
    s.mutable_source()->set_repository("https://github.com/acme/app");
    fake_.Put(s);
    // Copied from the live session, so the two share owner and repository and differ only in name,
    // short ID and phase.
    sv1::Session reaped = s;
    reaped.set_name(reaped_);
    reaped.set_short_id("bbbb2222");
    reaped.set_phase(sv1::REAPED);
    fake_.Put(reaped);

    path_ = home_ + "/config/zolva/develop/approvals.json";
    fs::create_directories(fs::path(path_).parent_path());
    nlohmann::json entries = nlohmann::json::array();
    // The entries are alike in all but the session, so whether one survives can depend only on its
    // session.
    for (const std::string& session : {live_, reaped_, gone_}) {
      entries.push_back({{"instance", kGroup},
                         {"repo", "github.com/acme/app"},
                         {"session", session},
                         {"hostname", "github"},
                         {"binding", "acme/lib"},
                         {"decision", "allow"},
                         {"created", "2026-01-01T00:00:00Z"},
                         {"via", "prompt"}});
    }
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its mode changes and the command reads it.
    std::ofstream(path_) << nlohmann::json{{"version", 1}, {"approvals", entries}}.dump(2);
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
  }
  void TearDown() override {
    stopHome();
  }

  // Renaming by short ID makes the command list the sessions first, and that listing is what the
  // tests are after.
  Status listAndRename() {
    auto cmd = Develop();
    cmd->silence_errors = cmd->silence_usage = true;
    cmd->SetIn(&in_);
    cmd->SetOut(&out_);
    cmd->SetErr(&err_);
    return cmd->Execute(Context::Background(), {"rename", "aaaa1111", "calm-heron", "--parent", kGroup});
  }

  // Returns raw text, so the tests search for full session names. A missing file reads as an empty
  // string.
  std::string remembered() {
    std::ifstream in(path_);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  std::string path_;
  std::string live_ = std::string("instances/") + kGroup + "/sessions/aaaa1111";
  std::string reaped_ = std::string("instances/") + kGroup + "/sessions/bbbb2222";
  std::string gone_ = std::string("instances/") + kGroup + "/sessions/cccc3333";
  std::istringstream in_;
  std::ostringstream out_, err_;
};

TEST_F(PruneTest, AListingCutShortForgetsNothing) {
  // With its page token repeated the listing never reaches a last page, so even the reaped
  // session's answer must stay.
  fake_.RepeatPageToken(true);
  Status s = listAndRename();
  ASSERT_FALSE(s.ok()) << "a broken pager listed the sessions";
  EXPECT_NE(s.error().Message().find("listing sessions in"), std::string::npos) << s.error().Message();
  std::string left = remembered();
  for (const std::string& name : {live_, reaped_, gone_}) EXPECT_NE(left.find(name), std::string::npos) << name;
}

TEST_F(PruneTest, ACompleteListingForgetsGoneAndReapedSessionsOnly) {
  Status s = listAndRename();
  ASSERT_TRUE(s.ok()) << s.error().Message() << err_.str();
  std::string left = remembered();
  // Checked along with the two absences, because an emptied file would satisfy those on its own.
  EXPECT_NE(left.find(live_), std::string::npos);
  EXPECT_EQ(left.find(reaped_), std::string::npos);
  EXPECT_EQ(left.find(gone_), std::string::npos);
}

}  // namespace
}  // namespace zolva::commands::develop
