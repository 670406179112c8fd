// What the end-to-end tests of the policy family share: the built program
// against the groups service, the registry's repositories and tags, and the
// stateful fake of the registry-policies services, all refusing calls
// without the cached token.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "iam_program_fixture.h"
#include "support/test_paths.h"
#include "tests/e2e/call_json.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/policies/policies_service.h"
#include "tests/fake/registry/registry_api.h"

namespace zolva::testing {

namespace pv1 = ::zolvane::platform::policies::v1;

inline constexpr char kRepoType[] = "registry.zolvane.dev/Repo@v1";
inline constexpr char kNpmType[] = "libraries.zolvane.dev/NPMPackage@v1";

class PolicyProgramTest : public IAMProgramTest {
 protected:
  void SetUp() override {
    std::vector<grpc::Service*> services = policies_.services();
    for (grpc::Service* s : registry_.Services()) services.push_back(s);
    services.push_back(&groups_);
    StartPlatform(
        [this](const std::string& bearer) {
          policies_.state.SetBearer(bearer);
          registry_.state.RequireBearer(bearer.substr(std::string("Bearer ").size()));
        },
        services);
    acme_ = groups_.AddOrganization("acme").uid();
  }

  // A policy under acme (custom unless the JSON says otherwise) from its JSON form.
  pv1::Policy& policy(const std::string& json) {
    auto p = fromJSON<pv1::Policy>(json);
    if (p.policy_type() == pv1::POLICY_TYPE_UNSPECIFIED) p.set_policy_type(pv1::POLICY_TYPE_CUSTOM);
    if (p.id().empty()) p.set_id(fmt::format("{}/{:016x}", acme_, 0xa100 + policies_.state.policies.size()));
    return policies_.state.PutPolicy(p);
  }
  // The program with `extra` set in its environment too.
  ProgramResult zolvaWith(const std::map<std::string, std::string>& extra, const std::vector<std::string>& args) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.env.insert(extra.begin(), extra.end());
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }
  size_t calls(const std::string& service, const std::string& method) {
    return policies_.state.Calls(fake::policies::Method(service, method)).size();
  }
  nlohmann::json lastRequest(const std::string& service, const std::string& method) {
    auto all = policies_.state.Calls(fake::policies::Method(service, method));
    return all.empty() ? nlohmann::json() : requestOf(all.back());
  }
  // No call reached either fake.
  bool untouched() { return policies_.state.Calls().empty() && registry_.state.Calls().empty(); }

  std::string acme_;
  fake::policies::PoliciesFake policies_;
  fake::registry::RegistryAPI registry_;
  fake::iam::GroupsService groups_;
};

}  // namespace zolva::testing
