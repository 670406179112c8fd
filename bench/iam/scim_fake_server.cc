// Serves the fake identity-provider and SCIM directory services on
// 127.0.0.1 with one identity provider ("okta" in organization acme) and N
// SCIM users (default 50000) until standard input closes; prints
// "127.0.0.1:PORT" once it listens.
// Usage: iam_scim_fake_server [users]
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench/serve_until_stdin_closes.h"
#include "tests/fake/iam/directory_service.h"
#include "tests/fake/iam/groups_service.h"

int main(int argc, char** argv) {
  namespace v2 = zolvane::platform::iam::v2;
  namespace v2beta1 = zolvane::platform::iam::v2beta1;
  namespace fake = zolva::fake::iam;
  long users = argc > 1 ? std::atol(argv[1]) : 50000;
  fake::AccessFake access;
  fake::DirectoryFake directory(access.state);
  std::string org = fake::OrganizationUID(1);
  v2::IdentityProvider p;
  p.set_uid(org + "/00000000000000a1");
  p.set_name("okta");
  p.mutable_oidc()->set_issuer("https://idp.example.test");
  p.mutable_scim()->set_credential_state(v2::IdentityProvider::SCIM::CREDENTIAL_STATE_LIVE);
  directory.state.PutProvider(p);
  for (long i = 0; i < users; ++i) {
    v2beta1::ScimUser u;
    u.set_uid(fmt::format("{}/{:016x}", p.uid(), i));
    u.set_identity_provider_uid(p.uid());
    u.set_user_name(fmt::format("user{}@example.test", i));
    u.set_external_id(fmt::format("00u{:012x}", i));
    u.set_display_name(fmt::format("User {}", i));
    u.set_active(i % 10 != 0);
    if (i % 3 == 0) u.set_iam_identity_uid(fmt::format("{}/{:016x}", org, 0xb0000000L + i));
    u.mutable_create_time()->set_seconds(1700000000 + i);
    u.mutable_update_time()->set_seconds(1710000000 + i);
    directory.state.PutScimUser(u);
  }
  directory.state.resume.frozen = true;  // pages are walked as an index would
  return zolva::bench::ServeUntilStdinCloses(directory.services());
}
