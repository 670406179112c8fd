// A typed WorkflowRuns fake on 127.0.0.1 and a client dialled to it with
// the bearer the fake expects.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_workflow_runs.h"
#include "platform/connection/connection.h"
#include "platform/sandbox/clients.h"
#include "primitives/auth/credentials.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::runs::testing {

class RunsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = fake::StartFakePlatform({&fake_});
    ASSERT_TRUE(server_);
    auto conn = platform::connection::Dial(server_->url(), {auth::NewFromToken(kBearer), "zolva-test", "", false});
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    conn_ = *conn;
    client_ = std::make_unique<platform::sandbox::Client>(conn_);
  }

  // The JSON of every request of `method` that reached the fake, each
  // checked for the bearer.
  std::vector<std::string> sent(const std::string& method) const {
    std::vector<std::string> out;
    for (const Received& r : fake_.Requests(method)) {
      EXPECT_EQ(r.authorization, kBearer) << method;
      out.push_back(r.request_json);
    }
    return out;
  }

  // A second fake of its own, for a table case that needs a clean script.
  struct Fresh {
    FakeWorkflowRuns fake;
    std::unique_ptr<fake::ScriptedServer> server;
    std::unique_ptr<platform::sandbox::Client> client;
  };
  static std::unique_ptr<Fresh> fresh() {
    auto f = std::make_unique<Fresh>();
    f->server = fake::StartFakePlatform({&f->fake});
    if (!f->server) return nullptr;
    auto conn = platform::connection::Dial(f->server->url(), {auth::NewFromToken(kBearer), "", "", false});
    if (!conn.ok()) return nullptr;
    f->client = std::make_unique<platform::sandbox::Client>(*conn);
    return f;
  }

  FakeWorkflowRuns fake_;
  std::unique_ptr<fake::ScriptedServer> server_;
  platform::connection::ConnectionPtr conn_;
  std::unique_ptr<platform::sandbox::Client> client_;
  Context ctx_ = Context::Background();
};

}  // namespace zolva::runs::testing
