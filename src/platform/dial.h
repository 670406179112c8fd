// Dialling a platform endpoint given as a URL: TLS for "https" (port 443 by
// default), plain text for "http" (port 80) and "unix" sockets, 100 MiB
// message limits, the user agent, and a bearer token that our own call
// wrapper puts on every call as "authorization" metadata (gRPC's call
// credentials are not sent over plain text, and the fakes are plain text).
//
// The platform connection (platform/connection: client id, request id,
// retries, session id, call logging) builds on ParseEndpoint; Dial stays the
// plain form for bundles that own a connection of their own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace grpc {
class Channel;
class ChannelArguments;
}  // namespace grpc

namespace zolva::platform {

// Stands in for "zolva/" + the build's version where no context carries one.
inline constexpr std::string_view kPlaceholderUserAgent = "zolva/0.0.0-dev";

struct Endpoint {
  std::string scheme;  // "https", "http" or "unix"
  std::string target;  // what gRPC dials: "host:port" or the whole unix URL
};

// Parses an endpoint URL. Fails like Go's url.Parse for text that is no URL
// and names the scheme when it is one we cannot dial.
Result<Endpoint> ParseEndpoint(std::string_view url);

struct DialSettings {
  std::string authorization;  // sent unchanged as "authorization"; none when empty
  std::string user_agent;     // none when empty
};

// Makes the channel (through connection/channel.h, with its idle rule); it
// connects lazily, on the first call.
Result<std::shared_ptr<grpc::Channel>> Dial(const Endpoint& endpoint, const DialSettings& settings);

}  // namespace zolva::platform
