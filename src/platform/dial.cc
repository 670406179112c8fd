/*
 * Turns an endpoint URL into a gRPC channel in two steps. ParseEndpoint reduces the text to a
 * scheme and a dial target, and Dial picks TLS or plain text from that scheme alone. An
 * authorization setting is checked first, then handed to the channel as an interceptor factory,
 * whose interceptors add it to calls that carry none.
 */
#include "platform/dial.h"

#include <algorithm>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_interceptor.h>

#include "base/gotext.h"
#include "base/header_value.h"
#include "base/url.h"
#include "platform/connection/channel.h"

namespace zolva::platform {

namespace {

// 104,857,600 bytes, applied both ways; gRPC's own default for received messages is 4 MiB.
constexpr int kMessageLimit = 100 * 1024 * 1024;

// Digits, "+", "-" and "." count only after the first character: "h2" passes, "2h" does not.
bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

Error parseError(std::string_view url, std::string_view why) {
  return NewError("parse " + gotext::Quote(url) + ": " + std::string(why));
}

// Adds the bearer to every call's initial metadata.
class AuthorizationInterceptor : public grpc::experimental::Interceptor {
 public:
  // The value is borrowed from the factory, which has to outlive the interceptors it makes.
  explicit AuthorizationInterceptor(const CheckedHeaderValue* value) : value_(value) {}
  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(
            grpc::experimental::InterceptionHookPoints::PRE_SEND_INITIAL_METADATA)) {
      // Calls through our connection wrapper carry the credential already;
      // a second value would reach the server as two bearers.
      auto* metadata = methods->GetSendInitialMetadata();
      // The metadata is a multimap, so emplace alone would add a second entry beside an existing
      // one.
      if (metadata->find("authorization") == metadata->end()) metadata->emplace("authorization", value_->str());
    }
    // Runs at every hook point, matched or not: the batch does not go on until Proceed is called.
    methods->Proceed();
  }

 private:
  const CheckedHeaderValue* value_;
};

class AuthorizationFactory : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  explicit AuthorizationFactory(CheckedHeaderValue value) : value_(std::move(value)) {}
  grpc::experimental::Interceptor* CreateClientInterceptor(grpc::experimental::ClientRpcInfo*) override {
    // gRPC takes ownership of the returned interceptor.
    return new AuthorizationInterceptor(&value_);
  }

 private:
  CheckedHeaderValue value_;
};

}  // namespace

Result<Endpoint> ParseEndpoint(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return parseError(url, "net/url: invalid control character in URL");
    }
  }
  size_t colon = url.find(':');
  std::string scheme;
  if (colon != std::string_view::npos) {
    bool valid = colon > 0;
    for (size_t i = 0; i < colon && valid; ++i) valid = isSchemeChar(url[i], i == 0);
    if (colon == 0) return parseError(url, "missing protocol scheme");
    // A malformed scheme, like a missing colon, leaves `scheme` empty, which the check below
    // reports as unsupported.
    if (valid) scheme = gotext::ToLower(url.substr(0, colon));
  }
  // A unix URL is dialled whole, so it leaves before the host and port rules.
  if (scheme == "unix") return Endpoint{scheme, std::string(url)};
  if (scheme != "https" && scheme != "http") {
    return Errorf("unsupported endpoint scheme {} in {}", gotext::Quote(scheme), gotext::Quote(url));
  }
  std::string_view rest = url.substr(colon + 1);
  if (!gotext::HasPrefix(rest, "//")) return Errorf("endpoint {} names no host", gotext::Quote(url));
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the user info, which is dropped: "u@h:8443" leaves "h:8443".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string host(authority);
  std::string port;
  // An IPv6 literal holds colons of its own, so its port is sought only after the bracket:
  // "[::1]:8443" gives host "[::1]" and port "8443".
  if (gotext::HasPrefix(authority, "[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return parseError(url, "missing ']' in host");
    host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (gotext::HasPrefix(after, ":")) port = std::string(after.substr(1));
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = std::string(authority.substr(0, c));
    port = std::string(authority.substr(c + 1));
  }
  // The one port rule of every URL the program reads: 1 to 65535, never
  // digits a socket address would wrap to another port.
  if (!port.empty() && !IsPort(port)) {
    return parseError(url, "invalid port " + gotext::Quote(":" + port) + " after host: a port is 1 to 65535");
  }
  if (host.empty()) return Errorf("endpoint {} names no host", gotext::Quote(url));
  // "h" and "h:" both arrive here with no port; under https either becomes "h:443".
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  return Endpoint{scheme, host + ":" + port};
}

Result<std::shared_ptr<grpc::Channel>> Dial(const Endpoint& endpoint, const DialSettings& settings) {
  connection::ChannelSettings channel;
  channel.user_agent = settings.user_agent;
  channel.max_receive_bytes = channel.max_send_bytes = kMessageLimit;
  channel.tls = endpoint.scheme == "https";
  connection::Interceptors interceptors;
  if (!settings.authorization.empty()) {
    // A value that fails the header check ends the dial before a channel is made.
    ZOLVA_ASSIGN_OR_RETURN(CheckedHeaderValue authorization,
                           CheckedHeaderValue::Of("authorization", settings.authorization));
    interceptors.push_back(std::make_unique<AuthorizationFactory>(std::move(authorization)));
  }
  return connection::NewChannel(endpoint.target, channel, std::move(interceptors));
}

}  // namespace zolva::platform
