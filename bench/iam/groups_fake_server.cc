// Serves the fake groups service on 127.0.0.1 with N organizations until
// standard input closes; prints "127.0.0.1:PORT" once it listens.
// Usage: iam_groups_fake_server [organizations]
#include <cstdlib>
#include <string>

#include "bench/serve_until_stdin_closes.h"
#include "tests/fake/iam/groups_service.h"

int main(int argc, char** argv) {
  long count = argc > 1 ? std::atol(argv[1]) : 20000;
  zolva::fake::iam::GroupsService groups;
  for (long i = 0; i < count; ++i) {
    groups.AddOrganization("org-" + std::to_string(i), "organization number " + std::to_string(i),
                           i % 3 == 0 ? zolvane::platform::iam::v2::ORG_STATUS_READY
                                      : zolvane::platform::iam::v2::ORG_STATUS_UNSPECIFIED);
  }
  return zolva::bench::ServeUntilStdinCloses({&groups});
}
