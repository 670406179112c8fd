// Serves the fake groups service on 127.0.0.1 with N organizations until
// standard input closes; prints "127.0.0.1:PORT" once it listens.
// Usage: iam_groups_fake_server [organizations]
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"

int main(int argc, char** argv) {
  long count = argc > 1 ? std::atol(argv[1]) : 20000;
  zolva::fake::iam::GroupsService groups;
  for (long i = 0; i < count; ++i) {
    groups.AddOrganization("org-" + std::to_string(i), "organization number " + std::to_string(i),
                           i % 3 == 0 ? zolvane::platform::iam::v2::ORG_STATUS_READY
                                      : zolvane::platform::iam::v2::ORG_STATUS_UNSPECIFIED);
  }
  zolva::fake::ScriptedServer server;
  server.AddService(&groups);
  auto addr = server.Start();
  if (!addr.ok()) {
    std::cerr << addr.error().Message() << "\n";
    return 1;
  }
  std::cout << *addr << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  server.Shutdown();
  return 0;
}
