// The credential editor against the Sessions fake: sessions on a GitHub
// repository, a scratch approvals file and, when a test wants one, the gate
// of a session attached in this process.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "develop/creds/creds.h"
#include "develop/forwarding/catalog.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "tests/develop/client/client_fixture.h"

namespace zolva::develop::testing {

inline constexpr char kRepo[] = "https://github.com/acme/app";

class CredsFixture : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    char tmpl[] = "/tmp/zolva-creds-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    client_ = dial(plainURL());
    store_ = std::make_unique<forwarding::Approvals>(dir_ + "/approvals.json", nullptr,
                                                     [] { return int64_t(1765843200) * 1000000000; });
  }
  void TearDown() override {
    creds_.Gate = nullptr;
    gate_.reset();
    std::filesystem::remove_all(dir_);
    ClientFixture::TearDown();
  }

  // The gate session of a command run from a checkout of kRepo.
  static forwarding::GateSession inCheckout(const std::string& shortID) {
    forwarding::GateSession g;
    g.instance = kGroup;
    g.short_id = shortID;
    g.name = std::string(kParent) + "/sessions/" + shortID;
    g.repository = kRepo;
    return g;
  }

  // The editor with the store, keyed to `session`.
  Creds& editor(forwarding::GateSession session, bool withStore = true) {
    creds_.Client = client_.get();
    creds_.Approvals = withStore ? store_.get() : nullptr;
    creds_.Session = std::move(session);
    return creds_;
  }

  void attachGate() {
    forwarding::GateConfig cfg;
    cfg.session = creds_.Session;
    cfg.approvals = creds_.Approvals;
    gate_ = forwarding::NewGate(cfg);
    creds_.Gate = gate_.get();
  }

  static sv1::Binding binding(const std::string& scope, bool fetch, bool push) {
    sv1::Binding b;
    b.set_scope(scope);
    b.set_fetch(fetch);
    b.set_push(push);
    return b;
  }

  // A session of the caller on `repo` whose github record holds `bindings`;
  // its guest's git goes through the endpoint and it was wired with the
  // registry endpoint.
  sv1::Session onRepo(const std::string& id, const std::string& repo, const std::vector<sv1::Binding>& bindings = {},
                      sv1::EndpointConsent::Source github = sv1::EndpointConsent::LAPTOP) {
    sv1::Session s = put(id, id);
    s.set_github_routed(true);
    s.add_endpoints(forwarding::Catalog::Default().RegistryHostname());
    s.mutable_source()->set_repository(repo);
    auto* c = s.add_endpoint_consent();
    c->set_hostname("github");
    c->set_source(github);
    c->set_revision(1);
    for (const auto& b : bindings) *c->add_bindings() = b;
    return fake_.Put(s);
  }

  // The session with claude switched off by its owner at `revision`.
  sv1::Session claudeOff(sv1::Session s, int64_t revision) {
    auto* claude = s.add_endpoint_consent();
    claude->set_hostname("claude");
    claude->set_source(sv1::EndpointConsent::NONE);
    claude->set_revision(revision);
    return fake_.Put(s);
  }

  std::vector<sv1::SetEndpointConsentRequest> consentWrites() const {
    return fake_.Requests<sv1::SetEndpointConsentRequest>("SetEndpointConsent");
  }

  std::vector<sv1::SetEndpointConsentRequest> writesTo(const std::string& id) const {
    std::vector<sv1::SetEndpointConsentRequest> out;
    for (const auto& req : consentWrites())
      if (req.name() == std::string(kParent) + "/sessions/" + id) out.push_back(req);
    return out;
  }

  std::string dir_;
  std::shared_ptr<const Client> client_;
  std::unique_ptr<forwarding::Approvals> store_;
  std::shared_ptr<forwarding::Gate> gate_;
  Creds creds_;
};

}  // namespace zolva::develop::testing
