// The registry definitions of every generation: method counts, IAM rules
// and scopes, the spellings the server expects, the v2 and v2beta1 twins,
// and the JSON names and field numbers the definitions pin down.
#include <regex>
#include <set>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "google/api/annotations.pb.h"
#include "primitives/annotations/annotations.h"
#include "zolvane/capabilities/capabilities.pb.h"
#include "zolvane/platform/registry/v1/registry.platform.pb.h"
#include "zolvane/platform/registry/v2/repos.pb.h"
#include "zolvane/platform/registry/v2beta1/repos.pb.h"

namespace zolva {
namespace {

namespace pb = ::google::protobuf;

// Takes the full dotted name, without the leading slash that annotations::FindMethod expects.
// Returns null for an unknown name, so callers check before using the result.
const pb::ServiceDescriptor* service(const std::string& name) {
  return pb::DescriptorPool::generated_pool()->FindServiceByName(name);
}

// Joins the HTTP verb and path template of a method's google.api.http option, for example "GET
// /registry/v1/syncstatuses". The result is empty when the method has no such option or uses a
// pattern other than these five verbs, and countMethods treats empty as a failure.
std::string pathOf(const pb::MethodDescriptor& m) {
  auto rule = m.options().GetExtension(::google::api::http);
  switch (rule.pattern_case()) {
    case ::google::api::HttpRule::kGet: return "GET " + rule.get();
    case ::google::api::HttpRule::kPut: return "PUT " + rule.put();
    case ::google::api::HttpRule::kPost: return "POST " + rule.post();
    // The generated accessor has a trailing underscore because delete is a C++ keyword.
    case ::google::api::HttpRule::kDelete: return "DELETE " + rule.delete_();
    case ::google::api::HttpRule::kPatch: return "PATCH " + rule.patch();
    default: return "";
  }
}

// Checks more than the counts: each method of the listed services must have an enabled IAM rule,
// the right number of scope fields and an HTTP path. Returns the sum of the actual method counts,
// which the caller compares with a total.
int countMethods(const std::vector<std::pair<std::string, int>>& services) {
  int total = 0;
  for (const auto& [name, want] : services) {
    const pb::ServiceDescriptor* s = service(name);
    EXPECT_NE(s, nullptr) << name;
    // The function returns int, so it cannot use ASSERT. A missing service is recorded above and
    // skipped, adding nothing to the total, and the remaining services are still checked.
    if (!s) continue;
    EXPECT_EQ(s->method_count(), want) << name;
    total += s->method_count();
    for (int i = 0; i < s->method_count(); ++i) {
      const pb::MethodDescriptor* m = s->method(i);
      annotations::IAMRule rule = annotations::ReadIAMRule(*m);
      EXPECT_EQ(rule.mode, annotations::IAMRule::Mode::kEnabled) << m->full_name();
      int scopes = 0;
      // Only direct fields of the request are counted; a scope mark inside a nested message does
      // not add to the number.
      for (int f = 0; f < m->input_type()->field_count(); ++f) scopes += annotations::IsIAMScope(*m->input_type()->field(f));
      // Unscoped rules name no scope; every other rule names exactly one.
      EXPECT_EQ(scopes, rule.unscoped ? 0 : 1) << m->full_name();
      EXPECT_FALSE(pathOf(*m).empty()) << m->full_name();
    }
  }
  return total;
}

// The totals are the sums of the rows, for the first generation 35 + 2 + 2 + 11 + 4 + 1 = 55. A
// new method needs both its row and the total changed.
TEST(RegistrySchemaTest, MethodCountsAndRules) {
  EXPECT_EQ(countMethods({{"zolvane.platform.registry.Registry", 35},
                          {"zolvane.platform.registry.Kestil", 2},
                          {"zolvane.platform.registry.Charts", 2},
                          {"zolvane.platform.registry.Entitlements", 11},
                          {"zolvane.platform.registry.Vulnerabilities", 4},
                          {"zolvane.platform.registry.Policies", 1}}),
            55);
  EXPECT_EQ(countMethods({{"zolvane.platform.registry.v2.ReposService", 8},
                          {"zolvane.platform.registry.v2.TagsService", 4},
                          {"zolvane.platform.registry.v2.ImagesService", 2},
                          {"zolvane.platform.registry.v2.StigReportsService", 2}}),
            16);
  // ReposService has seven methods here against eight in v2; the one left out is
  // ListCatalogImages, which the twin test below expects to be absent.
  EXPECT_EQ(countMethods({{"zolvane.platform.registry.v2beta1.ReposService", 7},
                          {"zolvane.platform.registry.v2beta1.TagsService", 4},
                          {"zolvane.platform.registry.v2beta1.ImagesService", 2},
                          {"zolvane.platform.registry.v2beta1.OverlaysService", 5},
                          {"zolvane.platform.registry.v2beta1.OverlayBindingsService", 5}}),
            23);
  // AddChart's rule is enabled and scoped with no capability: not the disabled form.
  auto addChart = annotations::ReadIAMRule(*service("zolvane.platform.registry.Charts")->FindMethodByName("AddChart"));
  // An empty capability list must not be taken for a missing rule. The enabled mode of this method
  // was already checked by countMethods above.
  EXPECT_TRUE(addChart.capabilities.empty());
  EXPECT_FALSE(addChart.unscoped);
}

TEST(RegistrySchemaTest, HelpFindsTheRegistryRules) {
  namespace cap = ::zolvane::capabilities;
  // The rule keeps its order; the help's set is ascending.
  const auto* build = annotations::FindMethod("/zolvane.platform.registry.Kestil/BuildImage");
  ASSERT_NE(build, nullptr);
  EXPECT_EQ(annotations::ReadIAMRule(*build).capabilities,
            (std::vector<cap::Capability>{cap::CAP_APK_LIST, cap::CAP_MANIFEST_CREATE, cap::CAP_REPO_UPDATE}));
  // The same three capabilities as in the rule, now sorted by enum number. Sorting by name would
  // put CAP_APK_LIST first, but its number is the highest of the three.
  EXPECT_EQ(annotations::RequiredCapabilities({"/zolvane.platform.registry.Kestil/BuildImage"}),
            (std::vector<cap::Capability>{cap::CAP_REPO_UPDATE, cap::CAP_MANIFEST_CREATE, cap::CAP_APK_LIST}));
  EXPECT_EQ(annotations::RequiredCapabilities({"/zolvane.platform.registry.v2.TagsService/DeleteTag"}),
            (std::vector<cap::Capability>{cap::CAP_TAG_DELETE}));
}

// Compares verb and template as whole strings, so spellings such as "manifestmetdata", or "digest"
// in one path and "digests" in another, are part of the contract. Tidying one in the definition
// changes the URL and fails here.
TEST(RegistrySchemaTest, PathsKeepTheServersSpelling) {
  const pb::ServiceDescriptor* r = service("zolvane.platform.registry.Registry");
  ASSERT_NE(r, nullptr);
  struct Case { const char* method; const char* path; };
  for (Case c : {Case{"ListManifestMetadata", "GET /registry/v1/repos/{repo_id=**}/manifestmetdata"},
                 Case{"GetRawSbom", "GET /registry/v1/repos/{repo_id=**}/digest/{digest=*}/rawsbom"},
                 Case{"GetSbom", "GET /registry/v1/repos/{repo_id=**}/digests/{digest=*}/sbom"},
                 Case{"GetUpdateStatus", "GET /registry/v1/repos/{repo_id=**}:updatestatus"},
                 Case{"GetSyncStatus", "GET /registry/v1/repos/{repo_id=**}:syncstatus"},
                 Case{"ListSyncStatuses", "GET /registry/v1/syncstatuses"}}) {
    EXPECT_EQ(pathOf(*r->FindMethodByName(c.method)), c.path) << c.method;
  }
}

// The v2beta1 repositories and images files are the v2 ones in another
// package and under another path prefix, without the catalog listing.
void expectTwinMessages(const pb::Descriptor* a, const pb::Descriptor* b) {
  // ASSERT in a helper returns from the helper only. A missing or differing twin fails the test,
  // but the caller carries on with the next message.
  ASSERT_NE(b, nullptr) << a->full_name();
  // Must come before the loop, which uses the same index for both messages and would otherwise run
  // past the end of the shorter one.
  ASSERT_EQ(a->field_count(), b->field_count()) << a->full_name();
  for (int i = 0; i < a->field_count(); ++i) {
    // Fields are paired by position, so the twins must agree in declaration order as well as in
    // name and number.
    const pb::FieldDescriptor* fa = a->field(i);
    const pb::FieldDescriptor* fb = b->field(i);
    EXPECT_EQ(fa->name(), fb->name()) << a->full_name();
    EXPECT_EQ(fa->number(), fb->number()) << fa->full_name();
    // type() gives the kind of field, such as message or string. The names of referenced message
    // types are not compared, and their full names would differ by package anyway.
    EXPECT_EQ(fa->type(), fb->type()) << fa->full_name();
    EXPECT_EQ(fa->label(), fb->label()) << fa->full_name();
    EXPECT_EQ(fa->json_name(), fb->json_name()) << fa->full_name();
    EXPECT_EQ(fa->has_presence(), fb->has_presence()) << fa->full_name();
    EXPECT_EQ(annotations::IsIAMScope(*fa), annotations::IsIAMScope(*fb)) << fa->full_name();
  }
  ASSERT_EQ(a->nested_type_count(), b->nested_type_count()) << a->full_name();
  for (int i = 0; i < a->nested_type_count(); ++i) {
    // A map field gets a generated nested entry type. It is included in the count above but is not
    // a message written in the definition, so it is not descended into.
    if (a->nested_type(i)->options().map_entry()) continue;
    // Follows nested declarations, not field types, so a message that has a field of its own type
    // cannot cause endless recursion.
    expectTwinMessages(a->nested_type(i), b->nested_type(i));
  }
  ASSERT_EQ(a->enum_type_count(), b->enum_type_count()) << a->full_name();
}

// Walks from v2 to v2beta1: each v2 message and method must have a matching twin, apart from the
// catalog listing, which must have none. Changing one generation therefore means changing the
// other as well.
TEST(RegistrySchemaTest, V2beta1RepositoriesAndImagesTwinV2) {
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  for (const char* file : {"repos.proto", "images.proto", "tags.proto"}) {
    const pb::FileDescriptor* v2 = pool->FindFileByName(std::string("zolvane/platform/registry/v2/") + file);
    const pb::FileDescriptor* beta = pool->FindFileByName(std::string("zolvane/platform/registry/v2beta1/") + file);
    ASSERT_NE(v2, nullptr) << file;
    ASSERT_NE(beta, nullptr) << file;
    for (int i = 0; i < v2->message_type_count(); ++i) {
      const pb::Descriptor* m = v2->message_type(i);
      // Looked up by name because the catalog request missing from v2beta1 may shift the
      // positions. A null twin is passed on and reported by expectTwinMessages.
      const pb::Descriptor* twin = beta->FindMessageTypeByName(m->name());
      if (m->name() == "ListCatalogImagesRequest") {
        EXPECT_EQ(twin, nullptr);
        continue;
      }
      expectTwinMessages(m, twin);
    }
    ASSERT_EQ(v2->service_count(), 1);
    const pb::ServiceDescriptor* s = v2->service(0);
    const pb::ServiceDescriptor* t = beta->service(0);
    for (int i = 0; i < s->method_count(); ++i) {
      const pb::MethodDescriptor* m = s->method(i);
      const pb::MethodDescriptor* tm = t->FindMethodByName(m->name());
      if (m->name() == "ListCatalogImages") {
        EXPECT_EQ(tm, nullptr);
        continue;
      }
      ASSERT_NE(tm, nullptr) << m->full_name();
      // Rewrites only the version prefix, so "GET /registry/v2beta1/x" becomes "GET
      // /registry/v2/x". The verb and the rest of the path must already be equal.
      EXPECT_EQ(std::regex_replace(pathOf(*tm), std::regex("/registry/v2beta1/"), "/registry/v2/"), pathOf(*m));
      EXPECT_EQ(annotations::ReadIAMRule(*tm).capabilities, annotations::ReadIAMRule(*m).capabilities);
      EXPECT_EQ(annotations::ReadIAMRule(*tm).unscoped, annotations::ReadIAMRule(*m).unscoped);
      // Short names, since the full names contain the package and so always differ between the
      // twins.
      EXPECT_EQ(tm->input_type()->name(), m->input_type()->name());
      EXPECT_EQ(tm->output_type()->name(), m->output_type()->name());
    }
  }
}

TEST(RegistrySchemaTest, DeclaredJSONNamesRoundTrip) {
  struct RoundTrip {
    const char* type;
    const char* json;  // as printed (fields in number order), and read back to the same message
  };
  // The expected output equals the input, so each text must be exactly what the printer writes: no
  // spaces, members in field-number order, 64-bit integers quoted as in "totalCount":"0". That is
  // why lts comes last in PackageVersion.
  const RoundTrip cases[] = {
      {"zolvane.platform.registry.Repo", R"({"id":"o/r","sync_config":{"source":"o/s"},"customOverlay":{}})"},
      {"zolvane.platform.registry.v2.Repo", R"({"uid":"o/r","activeTags":["1"],"sync_config":{"source":"o/s"}})"},
      {"zolvane.platform.registry.v2beta1.Repo", R"({"uid":"o/r","sync_config":{"source":"o/s"}})"},
      {"zolvane.platform.registry.RawSbom", R"({"rawSbom":"{}"})"},
      {"zolvane.platform.registry.PackageVersion",
       R"({"eolDate":"2026-01-31","legacyLts":"1.2","releaseDate":"2025-01-01","eolBroken":true,"lts":true})"},
      {"zolvane.platform.registry.BuildReport", R"({"result":"Failure"})"},
      // Explicit presence: an empty name and a zero count are sent.
      {"zolvane.platform.registry.v2.ListReposRequest", R"({"name":""})"},
      {"zolvane.platform.registry.v2.ListReposResponse", R"({"totalCount":"0"})"},
  };
  for (const RoundTrip& c : cases) {
    const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(c.type);
    ASSERT_NE(d, nullptr) << c.type;
    // New() returns a message the caller owns, hence the unique_ptr. Going through the factory
    // lets the table name its types as strings.
    std::unique_ptr<pb::Message> m(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
    ASSERT_TRUE(pb::util::JsonStringToMessage(c.json, m.get()).ok()) << c.type;
    std::string out;
    ASSERT_TRUE(pb::util::MessageToJsonString(*m, &out).ok());
    EXPECT_EQ(out, c.json) << c.type;
  }
  // The camel-case spelling is not the field's name in the mapping.
  ::zolvane::platform::registry::v2::Repo repo;
  // The parser accepts a field's JSON name and its name in the definition. Both are "sync_config"
  // here, so "syncConfig" is an unknown member, which the default options reject.
  EXPECT_FALSE(pb::util::JsonStringToMessage(R"({"syncConfig":{"source":"x"}})", &repo).ok());
  EXPECT_EQ(::zolvane::platform::registry::v2::Repo::descriptor()->FindFieldByName("sync_config")->json_name(),
            "sync_config");
}

TEST(RegistrySchemaTest, FieldNumbersOnTheWire) {
  namespace v1 = ::zolvane::platform::registry;
  // Certificates are declared fifth but numbered 15: tag 15, length-delimited (0x7a).
  v1::CustomOverlay overlay;
  // Calling the mutable accessor is enough to make the empty submessage present, so it is encoded
  // without any field being set.
  overlay.mutable_certificates();
  // The tag is 15 * 8 + 2 = 122, or 0x7a, followed by length 0. The explicit size of 2 is needed
  // because a string built from the literal alone would stop at the zero byte.
  EXPECT_EQ(overlay.SerializeAsString(), std::string("\x7a\x00", 2));
  // Absent settings differ from present empty ones.
  v1::Repo bare, withEmpty;
  withEmpty.mutable_sync_config();
  EXPECT_NE(bare.SerializeAsString(), withEmpty.SerializeAsString());
  // The 2nd generation's CatalogTier FIPS is 3; the first's is 6.
  EXPECT_EQ(::zolvane::platform::registry::v2::CATALOG_TIER_FIPS, 3);
  EXPECT_EQ(::zolvane::platform::registry::v2beta1::CATALOG_TIER_FIPS, 3);
  // Since the numbers differ, a tier has to be converted between generations by name; a cast would
  // turn FIPS into another value.
  EXPECT_EQ(v1::FIPS, 6);
}

}  // namespace
}  // namespace zolva
