// The typed Sessions fake on 127.0.0.1, plain and with TLS from the test CA,
// and clients dialled to each: the TLS one with the bearer the fake accepts.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "platform/connection/connection.h"
#include "platform/sandbox/sessions.h"
#include "primitives/auth/credentials.h"
#include "tests/fake/registry/fake_registry.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"

namespace zolva::platform::sandbox::testing {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

inline constexpr char kToken[] = "sessions-test-token";
inline constexpr char kParent[] = "instances/0123456789abcdef0123456789abcdef01234567";

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SessionsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-sessions-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fake::TestCA ca;
    std::string error;
    ASSERT_TRUE(fake::MakeTestCA(dir_, ca, error)) << error;
    ca_pem_ = readAll(ca.ca_cert);
    fake_.AcceptBearer(kToken);
    server_ = std::make_unique<fake::sessions::SessionsServer>(&fake_);
    auto started = server_->Start(readAll(ca.server_cert), readAll(ca.server_key));
    ASSERT_TRUE(started.ok()) << started.error().Message();
    plain_ = client(plainConnection());
    tls_ = client(tlsConnection(auth::NewFromToken(std::string("Bearer ") + kToken)));
  }
  void TearDown() override {
    server_->Shutdown();
    std::filesystem::remove_all(dir_);
  }

  connection::ConnectionPtr plainConnection(bool log_calls = false) const {
    auto channel = grpc::CreateChannel(server_->address(), grpc::InsecureChannelCredentials());
    connection::ConnectionOptions options;
    options.log_calls = log_calls;
    return std::make_shared<connection::Connection>(channel, connection::DialTarget{server_->address(), false},
                                                    options);
  }
  connection::ConnectionPtr tlsConnection(auth::CredentialsPtr credential) const {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = ca_pem_;
    auto channel = grpc::CreateChannel(server_->tls_address(), grpc::SslCredentials(tls));
    connection::ConnectionOptions options;
    options.credential = std::move(credential);
    return std::make_shared<connection::Connection>(channel, connection::DialTarget{server_->tls_address(), true},
                                                    options);
  }
  static std::unique_ptr<SessionsClient> client(connection::ConnectionPtr conn) {
    return std::make_unique<SessionsClient>(std::move(conn));
  }

  // A session created through the plain client, on a GitHub repository.
  sv1::Session create(const std::string& repository = "https://github.com/acme/tools") {
    sv1::CreateSessionRequest req;
    req.set_parent(kParent);
    req.mutable_session()->mutable_source()->set_repository(repository);
    auto created = plain_->CreateSession(ctx_, req);
    EXPECT_TRUE(created.ok()) << created.error().Message();
    return created.ok() ? *created : sv1::Session();
  }

  std::string dir_;
  std::string ca_pem_;
  fake::sessions::SessionsFake fake_;
  std::unique_ptr<fake::sessions::SessionsServer> server_;
  std::unique_ptr<SessionsClient> plain_;
  std::unique_ptr<SessionsClient> tls_;
  Context ctx_ = Context::Background();
};

}  // namespace zolva::platform::sandbox::testing
