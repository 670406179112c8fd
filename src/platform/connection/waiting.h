// What a call waiting for its connection tells the user. Each call waits
// for the connection until its own deadline or cancellation, or until a
// peer that never answers has been given the idle deadline; after a few
// seconds of that, standard error says once which endpoint it waits for,
// the last connection error gRPC gave and that Ctrl-C stops it: a spinner
// line on a terminal, one plain line otherwise. The first successful
// connection clears it. Nothing goes to standard output.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"

namespace grpc {
class ClientContext;
}  // namespace grpc

namespace zolva::platform::connection {

class Connection;

// The context spinner's delay (frame/spinnerctx.h), so both speak up alike.
inline constexpr std::chrono::seconds kWaitingNoticeDelay{3};

struct ConnectWatch {
  CancelFunc stop;              // ends the watch, takes a spinner line away
  std::function<bool()> stalled;  // after stop: the call was ended as stalled
};

// Watches `conn` while `call` waits on it. A connected channel costs only a
// look at its state. When the channel's connection attempts get no answer
// at all for the idle deadline in all (a peer that accepts and never
// speaks), `call` (when given) is cancelled and counts as stalled; refused
// connections are waited for, as the notice says.
ConnectWatch WatchConnecting(const Context& ctx, const Connection& conn, grpc::ClientContext* call);

// The notice's text, with or without a cause.
std::string WaitingNotice(std::string_view endpoint, std::string_view cause);

// The cause of a server that answered in HTTP/1.x, not gRPC.
inline constexpr std::string_view kNotGRPC = "the server does not speak gRPC; it answers HTTP/1.x";

// The cause in a gRPC status message of a refused pick ("failed to connect
// to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:9: Failed to connect
// to remote host: Connection refused"): without the status code and the
// address, each part lower-cased as a sentence goes on; kNotGRPC for an
// HTTP/1.x server.
std::string ConnectionCause(std::string_view grpcMessage);

}  // namespace zolva::platform::connection
