// The typed Sessions fake on 127.0.0.1, plain and with TLS from a test CA
// that the process trusts as its roots (SSL_CERT_FILE), and clients dialled to it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "develop/client/client.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "tests/fake/registry/fake_registry.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"

namespace zolva::develop::testing {

inline constexpr char kGroup[] = "g1";
inline constexpr char kParent[] = "instances/g1";
inline constexpr char kCaller[] = "identities/me";

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ClientFixture : public ::testing::Test {
 protected:
  // The run reads its trust roots once per process: one CA for the suite.
  static void SetUpTestSuite() {
    // SetUpTestSuite runs for each derived suite in the process, but the directory and CA are
    // static locals, so a second suite finds them filled and keeps the CA that the process may
    // already have loaded.
    if (!caDir().empty()) return;
    char tmpl[] = "/tmp/zolva-client-ca-XXXXXX";
    caDir() = ::mkdtemp(tmpl);
    std::string error;
    ASSERT_TRUE(fake::MakeTestCA(caDir(), ca(), error)) << error;
    ::setenv("SSL_CERT_FILE", ca().ca_cert.c_str(), 1);
  }
  static std::string& caDir() {
    static std::string dir;
    return dir;
  }
  static fake::TestCA& ca() {
    static fake::TestCA value;
    return value;
  }

  void SetUp() override {
    fake_.SetCaller(kCaller);
    server_ = std::make_unique<fake::sessions::SessionsServer>(&fake_);
    // The server takes the certificate and key as contents, not as paths, which is why both files
    // are read whole here.
    auto started = server_->Start(readFile(ca().server_cert), readFile(ca().server_key));
    ASSERT_TRUE(started.ok()) << started.error().Message();
  }
  void TearDown() override { server_->Shutdown(); }

  std::string plainURL() const { return "http://" + server_->address(); }
  std::string tlsURL() const { return "https://" + server_->tls_address(); }

  // ASSERT needs a function that returns void, so a failed dial is recorded with EXPECT and comes
  // back as null.
  std::shared_ptr<const Client> dial(const std::string& url, TokenFunc token = nullptr) {
    auto conn = Dial(ctx_, url, std::move(token));
    EXPECT_TRUE(conn.ok()) << conn.error().Message();
    return conn.ok() ? NewClient(*conn, kGroup) : nullptr;
  }

  // The owner is the caller set in SetUp, so List counts these sessions as the caller's own. A
  // test that edits the returned message must Put it again for the fake to see the change.
  sv1::Session put(const std::string& id, const std::string& display = "") {
    sv1::Session s;
    s.set_name(std::string(kParent) + "/sessions/" + id);
    s.set_short_id(id);
    s.set_display_name(display);
    s.set_owner(kCaller);
    s.set_phase(sv1::IDLE);
    s.mutable_source()->set_repository("https://github.com/acme/app");
    return fake_.Put(s);
  }

  // The last request of `method` as the fake received it.
  template <class Req>
  Req lastRequest(const std::string& method) const {
    auto calls = fake_.Calls(method);
    Req req;
    // With no recorded call the result is a default message: its fields read as empty and the test
    // does not stop here.
    if (!calls.empty()) req.ParseFromString(calls.back().request_bytes);
    return req;
  }

  fake::sessions::SessionsFake fake_;
  // Declared after fake_, whose address it holds, so it is destroyed first.
  std::unique_ptr<fake::sessions::SessionsServer> server_;
  Context ctx_ = Context::Background();
};

}  // namespace zolva::develop::testing
