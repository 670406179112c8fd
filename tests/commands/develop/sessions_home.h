// A test's own HOME with the config read from it, and a Sessions fake on
// 127.0.0.1 that the develop family dials (ZOLVA_SESSIONS_URL), calling as
// identities/me.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "frame/config.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"

namespace zolva::commands::develop {

class SessionsHomeTest : public ::testing::Test {
 protected:
  // `name` goes into the temporary folder's name.
  void startHome(const std::string& name) {
    std::string tmpl = "/tmp/zolva-" + name + "-XXXXXX";
    home_ = ::mkdtemp(tmpl.data());
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    ASSERT_FALSE(config::Init("").hard);
    fake_.SetCaller("identities/me");
    server_ = std::make_unique<fake::sessions::SessionsServer>(&fake_);
    ASSERT_TRUE(server_->Start().ok());
    ::setenv("ZOLVA_SESSIONS_URL", ("http://" + server_->address()).c_str(), 1);
  }
  void stopHome() {
    ::unsetenv("ZOLVA_SESSIONS_URL");
    if (server_) server_->Shutdown();
    std::filesystem::remove_all(home_);
  }

  std::string home_;
  fake::sessions::SessionsFake fake_;
  std::unique_ptr<fake::sessions::SessionsServer> server_;
};

}  // namespace zolva::commands::develop
