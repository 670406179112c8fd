// Serves the groups service and the registry fake on 127.0.0.1 with one
// organization "acme" holding R repositories of T tags each, every call
// answered after L milliseconds, until standard input closes; prints
// "127.0.0.1:PORT" and the organization's UIDP once it listens.
// Usage: images_registry_fake_server [repos] [tags] [latency_ms] [bearer]
#include <cstdlib>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/registry/registry_api.h"

int main(int argc, char** argv) {
  long repos = argc > 1 ? std::atol(argv[1]) : 500;
  long tags = argc > 2 ? std::atol(argv[2]) : 200;
  long latency = argc > 3 ? std::atol(argv[3]) : 5;
  std::string bearer = argc > 4 ? argv[4] : "";
  zolva::fake::iam::GroupsService groups;
  zolva::fake::registry::RegistryAPI registry;
  std::string org = groups.AddOrganization("acme").uid();
  for (long r = 0; r < repos; ++r) {
    std::string repo = registry.state.AddRepo(org, fmt::format("image-{:04}", r)).uid();
    for (long t = 0; t < tags; ++t) {
      registry.state.AddTag(repo, fmt::format("1.{}.{}", t / 10, t % 10), fmt::format("sha256:{:064x}", r * tags + t));
    }
  }
  registry.state.RequireBearer(bearer);
  registry.state.SetLatency(std::chrono::milliseconds(latency));
  zolva::fake::ScriptedServer server;
  for (grpc::Service* s : registry.Services()) server.AddService(s);
  server.AddService(&groups);
  auto addr = server.Start();
  if (!addr.ok()) {
    std::cerr << addr.error().Message() << "\n";
    return 1;
  }
  std::cout << *addr << "\n" << org << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  server.Shutdown();
  return 0;
}
