// The develop commands end to end: the built program with a home and a work
// folder of its own, the Sessions fake on a plain listener (an http sessions
// endpoint carries no token) and the fake platform's groups service with a
// seeded token, all on 127.0.0.1; run plainly or on a terminal of its own.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/test_org.h"
#include "support/test_paths.h"
#include "tests/develop/attach/pty_child.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/sessions/guest.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"

namespace zolva::testing {

class DevelopFixture : public ::testing::Test {
 protected:
  static constexpr char kCaller[] = "identities/me";

  explicit DevelopFixture(std::string tempPrefix) : tempPrefix_(std::move(tempPrefix)) {}

  void SetUp() override {
    dir_ = MakeTempDir(tempPrefix_);
    work_ = dir_ + "/work";
    std::filesystem::create_directories(dir_ + "/home/.config");
    std::filesystem::create_directories(work_);
    sessions_.SetCaller(kCaller);
    server_ = std::make_unique<fake::sessions::SessionsServer>(&sessions_);
    ASSERT_TRUE(server_->Start().ok());
    api_ = fake::StartFakePlatform({&groups_});
    ASSERT_TRUE(api_);
    // The platform refuses a call without the seeded token as bearer.
    const std::string token = UnsignedTestJWT(kAudience);
    groups_.RequireBearer(token);
    api_->AcceptBearer(token);
    SeedAccessToken(dir_, kAudience, token);
  }
  void TearDown() override {
    // The sessions endpoint is plain http: no bearer ever crossed it.
    for (const fake::RecordedCall& call : sessions_.Calls()) {
      EXPECT_EQ(call.Metadata("authorization"), "") << call.method;
    }
    sessions_.SetGuest(nullptr);
    if (server_) server_->Shutdown();
    api_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The program's environment: isolated in the test's home, the Sessions
  // fake as the sessions endpoint, then `extra`.
  std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra = {}) const {
    std::map<std::string, std::string> e = IsolatedEnv(dir_);
    e["ZOLVA_SESSIONS_URL"] = "http://" + server_->address();
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }
  // The program and its global flags (the fake platform, an issuer nobody
  // answers, the seeded token's audience), then `words`.
  std::vector<std::string> command(const std::vector<std::string>& words) const {
    std::vector<std::string> a = {ZOLVA_BIN, "--api", api_->url(), "--issuer", "http://127.0.0.1:1", "--audience",
                                  kAudience};
    a.insert(a.end(), words.begin(), words.end());
    return a;
  }
  // The program run in the work folder, its output captured.
  ProgramResult zolva(const std::vector<std::string>& words, const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> a = command(words);
    ProgramOptions o;
    o.path = a[0];
    o.args.assign(a.begin() + 1, a.end());
    o.env = env(extra);
    o.cwd = work_;
    return RunProgram(o);
  }

  // A live session of the caller's on the work folder.
  ::zolvane::sandbox::runtime::session::v1::Session& putDirectorySession(const std::string& id,
                                                                         const std::string& display) {
    ::zolvane::sandbox::runtime::session::v1::Session s;
    s.set_name(std::string("instances/") + kGroup + "/sessions/" + id);
    s.set_short_id(id);
    s.set_display_name(display);
    s.set_owner(kCaller);
    s.set_phase(::zolvane::sandbox::runtime::session::v1::IDLE);
    s.mutable_workspace()->set_label(work_);
    return sessions_.Put(s);
  }

  // A live session of the work folder whose attach opens with a workspace
  // base: the repository and commit the plane holds, so an upload is a
  // delta over it; what the program uploads lands in `received`.
  void putSessionWithBase(const std::string& id, const std::string& repository, const std::string& commit,
                          const std::string& received) {
    putDirectorySession(id, "work/brave-otter").set_workspace_pending(true);
    ::zolvane::sandbox::runtime::session::v1::AttachResponse::Opened opened;
    opened.set_workspace_pending(true);
    opened.mutable_workspace_base()->set_repository(repository);
    opened.mutable_workspace_base()->set_commit(commit);
    sessions_.ScriptOpened(opened);
    sessions_.SetWorkspaceDir(received);
  }

  // `argv` (the program first) run in the work folder on a terminal of its
  // own, with `e` as its whole environment.
  // `addressSpaceBytes`, when not 0, is the program's address-space limit
  // (ulimit -v).
  std::unique_ptr<develop::attach::testing::PtyChild> onTerminal(std::vector<std::string> argv,
                                                                 std::map<std::string, std::string> e,
                                                                 rlim_t addressSpaceBytes = 0) {
    std::string cwd = work_;
    return std::make_unique<develop::attach::testing::PtyChild>([argv, e, cwd, addressSpaceBytes]() mutable {
      std::vector<std::string> pairs;
      for (const auto& [k, v] : e) pairs.push_back(k + "=" + v);
      std::vector<char*> av, ev;
      for (auto& a : argv) av.push_back(a.data());
      for (auto& p : pairs) ev.push_back(p.data());
      av.push_back(nullptr);
      ev.push_back(nullptr);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      const rlimit limit{addressSpaceBytes, addressSpaceBytes};
      if (addressSpaceBytes != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
      ::execve(av[0], av.data(), ev.data());
    });
  }

  // `argv` on a terminal of its own, attached to a shell guest of the
  // Sessions fake and detached from `session` once the shell prompts: what
  // the terminal showed.
  std::string attachUntilPrompt(std::vector<std::string> argv, std::map<std::string, std::string> e,
                                const std::string& session) {
    fake::sessions::ShellGuest guest(&sessions_, fake::sessions::ShellGuest::Options{});
    sessions_.SetGuest(&guest);
    auto child = onTerminal(std::move(argv), std::move(e));
    if (!child->ok()) ADD_FAILURE() << "no terminal for the program";
    else if (!child->waitFor("$ ")) ADD_FAILURE() << child->output();
    else detach(*child, "~.", session);
    sessions_.SetGuest(nullptr);
    return child->output();
  }

  // Detaches through the session menu opened with `key`, past the menu's
  // quiet window; the program must end well and leave the terminal's modes
  // as they were.
  static void detach(develop::attach::testing::PtyChild& child, const std::string& key, const std::string& session) {
    child.type(key);
    ASSERT_TRUE(child.waitFor("Session menu")) << child.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    child.type("d");
    ASSERT_TRUE(child.waitFor("Return with: zolva develop " + session)) << child.output();
    EXPECT_EQ(child.wait(), 0) << child.output();
    EXPECT_TRUE(child.modesAsBefore());
  }

  std::string tempPrefix_, dir_, work_;
  fake::sessions::SessionsFake sessions_;
  std::unique_ptr<fake::sessions::SessionsServer> server_;
  fake::iam::GroupsService groups_;
  std::unique_ptr<fake::ScriptedServer> api_;
};

}  // namespace zolva::testing
