// Serves the groups fake (one organization, "acme") and the policies fake
// with P policies (each with a parameter) and B bindings of them on
// 127.0.0.1 until standard input closes; prints "127.0.0.1:PORT" once it
// listens. Listings page at the platform's 1000.
// Usage: policy_fake_server [policies] [bindings]
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench/serve_until_stdin_closes.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/policies/policies_service.h"

namespace pv1 = ::zolvane::platform::policies::v1;

int main(int argc, char** argv) {
  long policies = argc > 1 ? std::atol(argv[1]) : 3000;
  long bindings = argc > 2 ? std::atol(argv[2]) : 1000;
  zolva::fake::iam::GroupsService groups;
  std::string acme = groups.AddOrganization("acme").uid();
  zolva::fake::policies::PoliciesFake fake;
  const char* types[] = {"registry.zolvane.dev/Repo@v1", "libraries.zolvane.dev/NPMPackage@v1",
                         "libraries.zolvane.dev/PythonPackage@v1"};
  std::vector<std::string> ids;
  for (long i = 0; i < policies; ++i) {
    pv1::Policy p;
    p.set_id(fmt::format("{}/{:016x}", std::string(40, 'c'), i + 1));
    p.set_name(fmt::format("policy-{}", i));
    p.set_description("Hold new versions back for a number of days before anyone in the organization can pull them.");
    p.set_policy_type(pv1::POLICY_TYPE_SYSTEM);
    p.set_supported_resource_type(types[i % 3]);
    auto* days = p.add_parameter_schemas();
    days->set_name("days");
    days->set_type(pv1::PARAMETER_TYPE_INTEGER);
    days->mutable_minimum()->set_number_value(1);
    ids.push_back(fake.state.PutPolicy(p).id());
  }
  for (long i = 0; i < bindings && !ids.empty(); ++i) {
    pv1::Binding b;
    b.set_policy(ids[static_cast<size_t>(i) % ids.size()]);
    b.set_mode(i % 2 ? pv1::POLICY_MODE_ENFORCED : pv1::POLICY_MODE_DRY_RUN);
    (*b.mutable_parameters())["days"].set_number_value(static_cast<double>(i % 30));
    fake.state.PutBinding(acme, b);
  }
  std::vector<grpc::Service*> services{&groups};
  for (auto* s : fake.services()) services.push_back(s);
  return zolva::bench::ServeUntilStdinCloses(services);
}
