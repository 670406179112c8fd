// What the checks commands' end-to-end tests share: a folder of their own
// with a home and a working directory, and a WorkflowRuns fake on a plain
// listener (an http plane carries no bearer, and the fake refuses a call that
// carries one) with nothing scripted; and the group whose runs they name.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "fake_workflow_runs.h"
#include "support/run_program.h"
#include "support/test_org.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {

inline const std::string kParent = std::string("instances/") + kGroup;
inline std::string runName(const std::string& id) { return kParent + "/runs/" + id; }

class ChecksPlaneTest : public ::testing::Test {
 protected:
  // `name` goes into the folder's name.
  void startPlane(const std::string& name) {
    dir_ = MakeTempDir(name);
    work_ = dir_ + "/work";
    std::filesystem::create_directories(dir_ + "/home/.config");
    std::filesystem::create_directories(work_);
    restart();
  }
  // A fresh plane with nothing scripted.
  void restart() {
    server_.reset();
    fake_ = std::make_unique<runs::testing::FakeWorkflowRuns>();
    fake_->SetBearer("");
    server_ = fake::StartFakePlatform({fake_.get()});
    ASSERT_TRUE(server_);
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  void answer(const std::string& method, const std::string& key, const nlohmann::json& body) {
    fake_->Answer(method, key, body.dump());
  }

  std::string dir_, work_;
  std::unique_ptr<runs::testing::FakeWorkflowRuns> fake_;
  std::unique_ptr<fake::ScriptedServer> server_;
};

}  // namespace zolva::testing
