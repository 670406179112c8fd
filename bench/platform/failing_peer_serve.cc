// A peer on 127.0.0.1 that fails in one phase of a call, for the
// whole-process measurement of peer_failures.sh: prints "127.0.0.1:PORT"
// once it listens and, when standard input closes, the number of
// connections it took and whether a request reached it.
//
//   failing_peer_serve MODE EVERY_MS [CERT KEY]
//
// MODE: silent (accepts and never writes), settings, headers, half_frame,
// pings, drip (HTTP/2), head, body_drip (HTTP/1.1); or a proxy:
// proxy_407, proxy_403, proxy_502, proxy_silent, proxy_tunnel_silent,
// proxy_tunnel_drip (fake/rawhttp/failing_proxy.h).
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "fake/rawhttp/failing_peer.h"
#include "fake/rawhttp/failing_proxy.h"
#include "fake/rawhttp/stalling_peer.h"

namespace {

using zolva::fake::FailingPeer;
using zolva::fake::FailingProxy;
using zolva::fake::StallingPeer;

void waitForStdinToClose() {
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
}

bool reached(const std::vector<std::string>& received) {
  for (const std::string& r : received)
    if (r.find("PRI * HTTP/2.0") != std::string::npos || r.find(" HTTP/1.1\r\n") != std::string::npos ||
        r.starts_with("\x16"))
      return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::cerr << "usage: failing_peer_serve MODE EVERY_MS [CERT KEY]\n";
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "silent") {
    StallingPeer peer(StallingPeer::Mode::kSilent);
    std::cout << peer.host() << std::endl;
    waitForStdinToClose();
    std::cerr << "connections " << peer.connections() << " reached " << reached(peer.received()) << "\n";
    return 0;
  }
  const std::map<std::string, FailingProxy::Mode> proxies = {
      {"proxy_407", FailingProxy::Mode::k407},
      {"proxy_403", FailingProxy::Mode::k403},
      {"proxy_502", FailingProxy::Mode::k502},
      {"proxy_silent", FailingProxy::Mode::kSilent},
      {"proxy_tunnel_silent", FailingProxy::Mode::kTunnelSilent},
      {"proxy_tunnel_drip", FailingProxy::Mode::kTunnelDrip}};
  if (auto p = proxies.find(mode); p != proxies.end()) {
    FailingProxy proxy(p->second, std::chrono::milliseconds(std::stoi(argv[2])));
    std::cout << proxy.host() << std::endl;
    waitForStdinToClose();
    std::cerr << "connections " << proxy.connections() << " reached " << proxy.Saw("CONNECT ") << "\n";
    return 0;
  }
  const std::map<std::string, FailingPeer::Mode> modes = {
      {"settings", FailingPeer::Mode::kH2Settings}, {"headers", FailingPeer::Mode::kH2Headers},
      {"half_frame", FailingPeer::Mode::kH2HalfFrame}, {"pings", FailingPeer::Mode::kH2Pings},
      {"drip", FailingPeer::Mode::kH2Drip},           {"head", FailingPeer::Mode::kH1Head},
      {"body_drip", FailingPeer::Mode::kH1Drip}};
  auto it = modes.find(mode);
  if (it == modes.end()) {
    std::cerr << "unknown mode " << mode << "\n";
    return 2;
  }
  FailingPeer::Options o;
  o.mode = it->second;
  o.every = std::chrono::milliseconds(std::stoi(argv[2]));
  if (argc == 5) {
    o.cert_file = argv[3];
    o.key_file = argv[4];
  }
  FailingPeer peer(o);
  std::cout << peer.host() << std::endl;
  waitForStdinToClose();
  std::cerr << "connections " << peer.connections() << " reached " << reached(peer.received()) << "\n";
  return 0;
}
