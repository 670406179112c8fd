// Serves the fake roles, role-bindings and identities services on 127.0.0.1
// with N bindings over M identities (spread over 50 organizations with a
// folder each) until standard input closes; prints "127.0.0.1:PORT" once it
// listens. The identities are claim matches, static keys and AWS identities
// in turn, so the identity listing has kinds to tell apart.
// Usage: iam_role_bindings_fake_server [bindings] [identities]
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench/serve_until_stdin_closes.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/iam/roles_service.h"

int main(int argc, char** argv) {
  namespace v2 = zolvane::platform::iam::v2;
  namespace fake = zolva::fake::iam;
  long bindings = argc > 1 ? std::atol(argv[1]) : 20000;
  long identities = argc > 2 ? std::atol(argv[2]) : 5000;
  fake::AccessFake access;
  std::vector<std::string> locations;
  for (long o = 1; o <= 50; ++o) {
    std::string org = fake::OrganizationUID(o);
    std::string dev = fake::FolderUID(org, o);
    access.state.PutGroup(org, "org-" + std::to_string(o), "organization " + std::to_string(o));
    access.state.PutGroup(dev, "dev-" + std::to_string(o));
    locations.push_back(org);
    locations.push_back(dev);
  }
  std::vector<std::string> roles;
  for (const char* name : {"viewer", "editor", "owner"}) {
    v2::Role r;
    r.set_uid(fmt::format("{:040x}", 0xe0000000L + static_cast<long>(roles.size())));
    r.set_name(name);
    r.set_description(std::string("the ") + name + " role");
    roles.push_back(access.state.PutRole(r).uid());
  }
  std::vector<std::string> ids;
  for (long i = 0; i < identities; ++i) {
    v2::Identity id;
    id.set_uid(fmt::format("{}/{:016x}", locations[static_cast<size_t>(i) % locations.size()], 0xa0000000L + i));
    id.set_name("identity-" + std::to_string(i));
    id.set_description("identity number " + std::to_string(i) + " of the benchmark");
    if (i % 3 == 0) {
      id.mutable_claim_match()->set_issuer("https://token.actions.githubusercontent.com");
      id.mutable_claim_match()->set_subject_pattern("^repo:org\\/app" + std::to_string(i) + ":ref:.*$");
    } else if (i % 3 == 1) {
      id.mutable_static_keys()->set_issuer("https://issuer.example");
      id.mutable_static_keys()->set_subject("pull-token-" + std::to_string(i));
      id.mutable_static_keys()->mutable_expiration_time()->set_seconds(4000000000);
    } else {
      id.mutable_aws_identity()->set_aws_account("123456789012");
      id.mutable_aws_identity()->set_arn_pattern("^arn:aws:iam::123456789012:user/u" + std::to_string(i) + "$");
    }
    ids.push_back(access.state.PutIdentity(id).uid());
  }
  for (long b = 0; b < bindings; ++b) {
    auto& made = access.state.AddBinding(locations[static_cast<size_t>(b) % locations.size()],
                                         ids[static_cast<size_t>(b) % ids.size()], roles[static_cast<size_t>(b) % 3],
                                         b % 7 == 0 ? v2::MANAGED_BY_SCIM : v2::MANAGED_BY_MANUAL);
    if (b % 2 == 0) made.mutable_identity()->set_email("user" + std::to_string(b) + "@example.com");
  }
  access.state.resume.frozen = true;  // pages are walked as an index would
  return zolva::bench::ServeUntilStdinCloses(access.services());
}
