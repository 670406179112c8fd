// Serves the groups, registry and skills entitlements fakes on 127.0.0.1
// with one entitled organization "acme" whose skills folder holds F folders
// (F/10 top folders of 10 sub-folders each) of R skills with T tags each,
// until standard input closes; prints "127.0.0.1:PORT" once it listens and,
// at the end, the calls each fake answered on standard error.
// Usage: skills_fake_server [folders] [skills_per_folder] [tags] [bearer]
#include <cstdlib>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "bench/serve_until_stdin_closes.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/registry/registry_api.h"
#include "tests/fake/skills/entitlements_service.h"

int main(int argc, char** argv) {
  long folders = argc > 1 ? std::atol(argv[1]) : 500;
  long skills = argc > 2 ? std::atol(argv[2]) : 10;
  long tags = argc > 3 ? std::atol(argv[3]) : 10;
  std::string bearer = argc > 4 ? argv[4] : "";
  zolva::fake::iam::GroupsService groups;
  zolva::fake::registry::RegistryAPI registry;
  zolva::fake::skills::EntitlementsService entitlements;
  std::string org = groups.AddOrganization("acme").uid();
  std::string root = groups.AddFolder(org, "skills").uid();
  entitlements.Entitle(org, root);
  std::string top;
  for (long f = 0; f < folders; ++f) {
    if (f % 10 == 0) top = groups.AddFolder(root, fmt::format("team-{:03}", f / 10)).uid();
    std::string folder = groups.AddFolder(top, fmt::format("area-{:02}", f % 10)).uid();
    for (long s = 0; s < skills; ++s) {
      std::string repo = registry.state.AddRepo(folder, fmt::format("skill-{:02}", s)).uid();
      for (long t = 0; t < tags; ++t) registry.state.AddTag(repo, fmt::format("1.{}.0", t), fmt::format("sha256:{:064x}", t));
    }
  }
  registry.state.RequireBearer(bearer);
  entitlements.RequireBearer(bearer);
  std::vector<grpc::Service*> services = registry.Services();
  services.push_back(&groups);
  services.push_back(&entitlements);
  int rc = zolva::bench::ServeUntilStdinCloses(services);
  std::cerr << "calls: groups " << groups.Calls().size() << " (GetGroup " << groups.Calls("GetGroup").size()
            << "), registry " << registry.state.Calls().size() << " (ListTags " << registry.state.Calls("ListTags").size()
            << "), entitlements " << entitlements.Calls().size() << "\n";
  return rc;
}
