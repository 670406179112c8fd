// The tail of every benchmark fake server: the scripts start one, read the
// address it prints and close its standard input to stop it.
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "tests/fake/platform/scripted_server.h"

namespace zolva::bench {

// Serves `services` on 127.0.0.1, prints "127.0.0.1:PORT" once it listens
// and returns when standard input closes (1 when it cannot listen).
inline int ServeUntilStdinCloses(const std::vector<grpc::Service*>& services) {
  fake::ScriptedServer server;
  for (grpc::Service* s : services) server.AddService(s);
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

}  // namespace zolva::bench
