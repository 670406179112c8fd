/*
 * Runs one gRPC server on loopback that serves the fake on a plain port and, given a certificate,
 * on a TLS port too, so both listeners share the fake's state. Start publishes the addresses only
 * once the listeners are up.
 */
#include "tests/fake/sessions/sessions_server.h"

#include <chrono>

namespace zolva::fake::sessions {

Status SessionsServer::Start(const std::string& cert_pem, const std::string& key_pem) {
  grpc::ServerBuilder builder;
  int port = 0, tls_port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  if (!cert_pem.empty()) {
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({key_pem, cert_pem});
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &tls_port);
  }
  builder.RegisterService(fake_);
  server_ = builder.BuildAndStart();
  // gRPC leaves a port at 0 when its listener could not bind, so a missing TLS port fails Start
  // too.
  if (!server_ || port == 0 || (!cert_pem.empty() && tls_port == 0)) {
    Shutdown();
    return NewError("fake sessions plane: cannot listen on 127.0.0.1");
  }
  address_ = "127.0.0.1:" + std::to_string(port);
  if (tls_port != 0) tls_address_ = "127.0.0.1:" + std::to_string(tls_port);
  return OkStatus();
}

void SessionsServer::Shutdown() {
  // Lets the destructor run after an explicit Shutdown or a failed Start.
  if (!server_) return;
  // Streams still open are cancelled after a moment.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server_.reset();
}

}  // namespace zolva::fake::sessions
