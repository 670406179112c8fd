// The Sessions fake served on 127.0.0.1 as the plane serves it: a plain
// listener (an "http" sessions endpoint) and, with a certificate, a TLS one
// (an "https" endpoint, where the fake wants the bearer), each on a free port.
#pragma once

#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "base/result.h"
#include "tests/fake/sessions/sessions_fake.h"

namespace zolva::fake::sessions {

class SessionsServer {
 public:
  explicit SessionsServer(SessionsFake* fake) : fake_(fake) {}
  ~SessionsServer() { Shutdown(); }
  SessionsServer(const SessionsServer&) = delete;
  SessionsServer& operator=(const SessionsServer&) = delete;

  // `cert_pem` and `key_pem` (PEM texts, from MakeTestCA) add the TLS
  // listener; empty, plain only.
  Status Start(const std::string& cert_pem = {}, const std::string& key_pem = {});
  void Shutdown();

  // "127.0.0.1:PORT" of each listener; the TLS one is empty without one.
  const std::string& address() const { return address_; }
  const std::string& tls_address() const { return tls_address_; }

 private:
  SessionsFake* fake_;
  std::unique_ptr<grpc::Server> server_;
  std::string address_, tls_address_;
};

}  // namespace zolva::fake::sessions
