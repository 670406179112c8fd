// Discovery against a registry the run has judged.
#include "libraries/jsremediate/discover.h"

#include <gtest/gtest.h>

#include "base/idle_deadline.h"

namespace zolva::jsremediate {
namespace {

// Discovery stops at the first lookup that fails. A request the run's
// verdict turned away may be that one, back before the lookup whose
// failure took the verdict (which the stop then cancels): discovery
// reports the failure that judged the registry, naming it once.
TEST(Discover, ATurnedAwayLookupReportsTheFailureThatJudgedTheRegistry) {
  struct judgedRegistry : remediationRegistry {
    const Error judged = WrapText(netidle::ErrNoResponse(), "GET http://127.0.0.1:9/javascript/a: Failed to connect");
    Result<jslockregistry::PackageInfo> GetPackageInfo(const Context&, const std::string&,
                                                       const std::string&) override {
      return jslockregistry::PackageInfo{};
    }
    Result<std::vector<std::string>> ListPackageVersions(const Context& ctx, const std::string& name) override {
      if (name == "a") {
        ctx.Wait();
        return ctx.Err();
      }
      return netidle::NotAsked(judged, "GET http://127.0.0.1:9/javascript/" + name);
    }
  } registry;
  std::vector<jslockfile::Package> packages;
  for (const std::string name : {"a", "b"}) {
    jslockfile::Package p;
    p.Name = name;
    p.Version = "1.0.0";
    p.Resolved = "https://registry.npmjs.org/" + name + "/-/" + name + "-1.0.0.tgz";
    packages.push_back(p);
  }
  Result<DiscoveryReport> got = DiscoverReport(Context::Background(), &registry, packages, nullptr);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), registry.judged.Message());
}

}  // namespace
}  // namespace zolva::jsremediate
