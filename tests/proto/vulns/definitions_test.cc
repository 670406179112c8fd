// The vulnerability, advisory, versions and APK definitions: each method's
// binding, capability rule and tool hints, the advisory document twins, and
// the presence and JSON cases callers rely on.
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "google/api/annotations.pb.h"
#include "google/api/field_behavior.pb.h"
#include "primitives/annotations/annotations.h"
#include "zolvane/annotations/mcp.pb.h"
#include "zolvane/capabilities/capabilities.pb.h"
#include "zolvane/platform/advisory/v2/advisory.pb.h"
#include "zolvane/platform/advisory/v2beta1/advisory.pb.h"
#include "zolvane/platform/apk/v1/apk.platform.pb.h"
#include "zolvane/platform/vulnerabilities/v1/advisory.vulnerabilities.pb.h"
#include "zolvane/platform/vulnerabilities/v2beta1/advisories.pb.h"

namespace zolva {
namespace {

namespace pb = ::google::protobuf;
namespace cap = ::zolvane::capabilities;
using Rule = annotations::IAMRule;

// The pool of definitions linked into this binary. Lookups by full name return null for anything
// not linked in or renamed, so callers assert on the pointer before using it.
const pb::DescriptorPool& pool() { return *pb::DescriptorPool::generated_pool(); }

// Renders a method's google.api.http option as one string, so a table row can state verb, path and
// body together. POST and PUT append the body selector, as in "POST /vulnerabilities/v1/advisories
// body *"; GET and DELETE show the path alone.
std::string httpOf(const pb::MethodDescriptor& m) {
  const auto& r = m.options().GetExtension(::google::api::http);
  switch (r.pattern_case()) {
    case ::google::api::HttpRule::kGet: return "GET " + r.get();
    case ::google::api::HttpRule::kPost: return "POST " + r.post() + " body " + r.body();
    case ::google::api::HttpRule::kPut: return "PUT " + r.put() + " body " + r.body();
    case ::google::api::HttpRule::kDelete: return "DELETE " + r.delete_();
    // Reached when a method has no binding or uses a pattern not listed above. The empty string
    // matches no row of the table, so such a method fails its comparison.
    default: return "";
  }
}

// One row of expectations for a method: its full protobuf name, its binding as httpOf writes it,
// and the three parts of the access rule that ReadIAMRule returns.
struct MethodCase {
  const char* method;
  const char* http;
  Rule::Mode mode;
  // Compared as a whole list, so a missing, extra or reordered capability fails the row. Rows with
  // a disabled rule leave it empty.
  std::vector<cap::Capability> capabilities;
  bool unscoped;
};

// Walks a table of methods, comparing each one's HTTP binding and access rule with its
// descriptor's options, then uses the services met on the way to prove that the table is complete.
TEST(VulnsDefinitionsTest, MethodsBindingsAndRules) {
  constexpr auto on = Rule::Mode::kEnabled;
  constexpr auto off = Rule::Mode::kDisabled;
  // Shared by the three ListResolvedVulnsReports rows, which must ask for the same four
  // capabilities in this order in each generation of the advisory service.
  const std::vector<cap::Capability> resolved = {cap::CAP_APK_LIST, cap::CAP_REPO_LIST,
                                                 cap::CAP_MANIFEST_METADATA_LIST, cap::CAP_TAG_LIST};
  // A new method on one of these services needs a row here, or the count after the loop fails. The
  // generations spell some paths differently: v1 has images/resolved_vulns, while v2 and v2beta1
  // have images/resolvedVulns.
  const std::vector<MethodCase> cases = {
      {"zolvane.platform.vulnerabilities.v1.Advisories.Create", "POST /vulnerabilities/v1/advisories body *", on, {cap::CAP_ADVISORIES_CREATE}, false},
      {"zolvane.platform.vulnerabilities.v1.Advisories.List", "GET /vulnerabilities/v1/advisories", on, {cap::CAP_ADVISORIES_LIST}, true},
      {"zolvane.platform.vulnerabilities.v1.Advisories.Update", "PUT /vulnerabilities/v1/advisories/{id=**} body *", on, {cap::CAP_ADVISORIES_UPDATE}, false},
      {"zolvane.platform.vulnerabilities.v1.Advisories.Delete", "DELETE /vulnerabilities/v1/advisories/{id=**}", on, {cap::CAP_ADVISORIES_DELETE}, false},
      {"zolvane.platform.vulnerabilities.v1.Advisories.CreateAdvisoryEvent", "POST /vulnerabilities/v1/advisories/{parent_id=**}/events body *", on, {cap::CAP_ADVISORIES_CREATE}, false},
      {"zolvane.platform.vulnerabilities.v1.Advisories.ListAdvisoryEvents", "GET /vulnerabilities/v1/advisories/{parent_id=**}/events", on, {cap::CAP_ADVISORIES_LIST}, false},
      {"zolvane.platform.vulnerabilities.v1.Advisories.UpdateAdvisoryEvent", "PUT /vulnerabilities/v1/advisory_events/{id=**} body *", on, {cap::CAP_ADVISORIES_UPDATE}, false},
      {"zolvane.platform.vulnerabilities.v1.Advisories.DeleteAdvisoryEvent", "DELETE /vulnerabilities/v1/advisory_events/{id=**}", on, {cap::CAP_ADVISORIES_DELETE}, false},
      {"zolvane.platform.vulnerabilities.v1.Advisories.ListEvents", "GET /vulnerabilities/v1/advisory_events", on, {cap::CAP_ADVISORIES_LIST}, true},
      {"zolvane.platform.vulnerabilities.v2.AdvisoriesService.GetAdvisory", "GET /vulnerabilities/v2/advisories/{uid=**}", on, {cap::CAP_ADVISORIES_LIST}, false},
      {"zolvane.platform.vulnerabilities.v2.AdvisoriesService.ListAdvisories", "GET /vulnerabilities/v2/advisories", on, {cap::CAP_ADVISORIES_LIST}, true},
      {"zolvane.platform.vulnerabilities.v2.VulnReportsService.ListVulnCountReports", "POST /vulnerabilities/v2/vulnCountReports:list body *", on, {cap::CAP_VULN_REPORT_LIST}, true},
      {"zolvane.platform.vulnerabilities.v2beta1.AdvisoriesService.GetAdvisory", "GET /vulnerabilities/v2beta1/advisories/{uid=**}", on, {cap::CAP_ADVISORIES_LIST}, false},
      {"zolvane.platform.vulnerabilities.v2beta1.AdvisoriesService.ListAdvisories", "GET /vulnerabilities/v2beta1/advisories", on, {cap::CAP_ADVISORIES_LIST}, true},
      {"zolvane.platform.advisory.SecurityAdvisory.ListDocuments", "GET /advisory/v1/documents", off, {}, false},
      {"zolvane.platform.advisory.SecurityAdvisory.ListVulnerabilityMetadata", "GET /advisory/v1/metadata", off, {}, false},
      {"zolvane.platform.advisory.SecurityAdvisory.ListResolvedVulnsReports", "GET /advisory/v1/images/resolved_vulns", on, resolved, true},
      {"zolvane.platform.advisory.v2.SecurityAdvisoryService.ListDocuments", "GET /advisory/v2/documents", off, {}, false},
      {"zolvane.platform.advisory.v2.SecurityAdvisoryService.ListVulnerabilityMetadata", "GET /advisory/v2/metadata", off, {}, false},
      {"zolvane.platform.advisory.v2.SecurityAdvisoryService.ListResolvedVulnsReports", "GET /advisory/v2/images/resolvedVulns", on, resolved, true},
      {"zolvane.platform.advisory.v2beta1.SecurityAdvisoryService.ListDocuments", "GET /advisory/v2beta1/documents", off, {}, false},
      {"zolvane.platform.advisory.v2beta1.SecurityAdvisoryService.ListVulnerabilityMetadata", "GET /advisory/v2beta1/metadata", off, {}, false},
      {"zolvane.platform.advisory.v2beta1.SecurityAdvisoryService.ListResolvedVulnsReports", "GET /advisory/v2beta1/images/resolvedVulns", on, resolved, true},
      {"zolvane.platform.versions.v2beta1.VersionsService.GetProject", "GET /versions/v2beta1/projects/{name}", on, {cap::CAP_VERSION_LIST}, true},
      {"zolvane.platform.versions.v2beta1.VersionsService.ListProjects", "GET /versions/v2beta1/projects", on, {cap::CAP_VERSION_LIST}, true},
      {"zolvane.platform.apk.APK.ListAPKs", "GET /apk/v1/packages", on, {cap::CAP_APK_LIST}, true},
      {"zolvane.platform.apk.APK.ListAPKSummaries", "GET /apk/v1/package-summaries", on, {cap::CAP_APK_LIST}, true},
  };
  std::set<std::string> services;
  for (const MethodCase& c : cases) {
    const pb::MethodDescriptor* m = pool().FindMethodByName(c.method);
    // Stops the whole test on a name that isn't found, because the lines below dereference the
    // pointer.
    ASSERT_NE(m, nullptr) << c.method;
    // A set keeps one entry per service however many rows name it, so no service's methods are
    // added twice in the sum below.
    services.insert(m->service()->full_name());
    EXPECT_EQ(httpOf(*m), c.http) << c.method;
    Rule rule = annotations::ReadIAMRule(*m);
    EXPECT_EQ(rule.mode, c.mode) << c.method;
    EXPECT_EQ(rule.capabilities, c.capabilities) << c.method;
    EXPECT_EQ(rule.unscoped, c.unscoped) << c.method;
  }
  // Every method of these services is in the table.
  size_t methods = 0;
  // Adds up what the services really declare. A method added to one of them raises this sum but
  // not the number of rows, so the comparison below fails until the table gets its row.
  for (const std::string& s : services) methods += pool().FindServiceByName(s)->method_count();
  EXPECT_EQ(methods, cases.size());
  // The sum can't notice a service with no row at all, since it visits only services the table
  // names. Pinning nine at least catches rows for a whole service being dropped.
  EXPECT_EQ(services.size(), 9u);
}

// Checks the mcp option on a sample of read methods: description and visibility vary by row, while
// the read-only, idempotent, destructive and open-world hints must be the same for all of them.
TEST(VulnsDefinitionsTest, ToolHints) {
  struct Case { const char* method; bool hidden; const char* description; };
  // The two ListAdvisories rows share one description but differ in visibility: the v2beta1 method
  // is hidden and the v2 one is not.
  for (const Case& c : {
           Case{"zolvane.platform.vulnerabilities.v2beta1.AdvisoriesService.GetAdvisory", false,
                "Get a security advisory by its UIDP."},
           Case{"zolvane.platform.vulnerabilities.v2beta1.AdvisoriesService.ListAdvisories", true,
                "List security advisories the caller has access to. Supports filtering by artifact, component, "
                "vulnerability, and pagination."},
           Case{"zolvane.platform.vulnerabilities.v2.AdvisoriesService.ListAdvisories", false,
                "List security advisories the caller has access to. Supports filtering by artifact, component, "
                "vulnerability, and pagination."},
           Case{"zolvane.platform.advisory.v2.SecurityAdvisoryService.ListResolvedVulnsReports", false,
                "List daily resolved vulnerability reports for specified container images over a date range."},
           Case{"zolvane.platform.versions.v2beta1.VersionsService.ListProjects", false,
                "List the upstream projects Zolvane tracks version data for, optionally filtered to one or more "
                "exact project names."},
       }) {
    const pb::MethodDescriptor* m = pool().FindMethodByName(c.method);
    ASSERT_NE(m, nullptr) << c.method;
    // GetExtension returns a default message when the option is absent, so presence is asserted
    // first; otherwise a missing option would show up only as a set of confusing mismatches.
    ASSERT_TRUE(m->options().HasExtension(::zolvane::annotations::mcp)) << c.method;
    const auto& mcp = m->options().GetExtension(::zolvane::annotations::mcp);
    EXPECT_EQ(mcp.description(), c.description) << c.method;
    EXPECT_EQ(mcp.hidden(), c.hidden) << c.method;
    EXPECT_TRUE(mcp.read_only() && mcp.idempotent()) << c.method;
    // Explicitly false, not absent.
    EXPECT_TRUE(mcp.has_destructive() && !mcp.destructive()) << c.method;
    // The has_ half matters: a bare false can't be told from a hint never written, and a reader of
    // the hints may apply a default of its own to an absent one.
    EXPECT_TRUE(mcp.has_open_world() && !mcp.open_world()) << c.method;
  }
  // The counter-case: a v1 method carries no mcp option, so HasExtension is shown to tell the two
  // apart.
  EXPECT_FALSE(pool().FindMethodByName("zolvane.platform.vulnerabilities.v1.Advisories.List")
                   ->options().HasExtension(::zolvane::annotations::mcp));
}

// Field behaviours as a comparable list.
std::vector<int> behaviours(const pb::FieldDescriptor& f) {
  // Plain ints compare and print without needing the enum type. Order and repeats are kept, so two
  // fields match only if their annotations were written in the same sequence.
  std::vector<int> out;
  for (int b : f.options().GetRepeatedExtension(::google::api::field_behavior)) out.push_back(b);
  return out;
}

// Compares two enums value by value in declaration order, by name and number. The count is
// asserted first because the loop indexes both with the same i; that assertion leaves this helper
// only, and the caller goes on to the next type.
void expectSameEnum(const pb::EnumDescriptor& a, const pb::EnumDescriptor& b) {
  EXPECT_EQ(a.name(), b.name());
  ASSERT_EQ(a.value_count(), b.value_count()) << a.full_name();
  for (int i = 0; i < a.value_count(); ++i) {
    EXPECT_EQ(a.value(i)->name(), b.value(i)->name()) << a.full_name();
    EXPECT_EQ(a.value(i)->number(), b.value(i)->number()) << a.full_name();
  }
}

// Compares two message types field by field in declaration order, then recurses into nested
// messages and enums. Here bPackage is the package that b's own types must come from. Moving a
// field in one generation fails even if its number is unchanged, because the fields are paired by
// index. Fatal checks end only the current call, so siblings are still compared.
void expectSameMessage(const pb::Descriptor& a, const pb::Descriptor& b, const std::string& bPackage) {
  EXPECT_EQ(a.name(), b.name());
  ASSERT_EQ(a.field_count(), b.field_count()) << a.full_name();
  for (int i = 0; i < a.field_count(); ++i) {
    const pb::FieldDescriptor& fa = *a.field(i);
    const pb::FieldDescriptor& fb = *b.field(i);
    // Names the field in each failure. Since the recursion runs through many messages, a bare
    // mismatch wouldn't say where it arose.
    const std::string where = fa.full_name();
    EXPECT_EQ(fa.name(), fb.name()) << where;
    EXPECT_EQ(fa.number(), fb.number()) << where;
    EXPECT_EQ(fa.type(), fb.type()) << where;
    EXPECT_EQ(fa.label(), fb.label()) << where;
    EXPECT_EQ(fa.json_name(), fb.json_name()) << where;
    // Label and type alone don't show whether a scalar is declared optional, yet that decides
    // whether an explicit zero is sent. Presence is therefore compared separately.
    EXPECT_EQ(fa.has_presence(), fb.has_presence()) << where;
    // An optional proto3 field sits in a synthetic oneof of its own. The real_ accessor ignores
    // those and returns null, which becomes "" here, so only declared oneofs are compared.
    EXPECT_EQ(fa.real_containing_oneof() ? fa.real_containing_oneof()->name() : "",
              fb.real_containing_oneof() ? fb.real_containing_oneof()->name() : "") << where;
    EXPECT_EQ(behaviours(fa), behaviours(fb)) << where;
    // Fields refer to the types of their own generation.
    if (fb.message_type() && fb.message_type()->file()->package().rfind("zolvane.", 0) == 0) {
      EXPECT_EQ(fb.message_type()->file()->package(), bPackage) << where;
      EXPECT_EQ(fa.message_type()->name(), fb.message_type()->name()) << where;
    }
    // No prefix test here: every enum a field uses must come from b's own package, so a v2beta1
    // field pointing at a v2 enum fails.
    if (fb.enum_type()) { EXPECT_EQ(fb.enum_type()->file()->package(), bPackage) << where; }
  }
  ASSERT_EQ(a.nested_type_count(), b.nested_type_count()) << a.full_name();
  // Map fields are covered as well, since their generated entry types count as nested types.
  for (int i = 0; i < a.nested_type_count(); ++i) expectSameMessage(*a.nested_type(i), *b.nested_type(i), bPackage);
  ASSERT_EQ(a.enum_type_count(), b.enum_type_count()) << a.full_name();
  for (int i = 0; i < a.enum_type_count(); ++i) expectSameEnum(*a.enum_type(i), *b.enum_type(i));
}

// Counts a message together with everything nested in it at any depth: a message with two nested
// ones, one of which nests another, gives 1 + 1 + 2 = 4.
int countMessages(const pb::Descriptor& d) {
  int n = 1;
  for (int i = 0; i < d.nested_type_count(); ++i) n += countMessages(*d.nested_type(i));
  return n;
}

// Proves that the v2 and v2beta1 advisory files agree in messages, enums and service, so that data
// from one can be read as the other. A change to either file has to be made in both.
TEST(AdvisoryDocumentTwinsTest, TheTwoGenerationsDeclareTheSameSchema) {
  // Any message leads to its file descriptor. Going through generated classes also ties the test
  // to both headers at compile time.
  const pb::FileDescriptor* v2 = ::zolvane::platform::advisory::v2::Document::descriptor()->file();
  const pb::FileDescriptor* beta = ::zolvane::platform::advisory::v2beta1::Document::descriptor()->file();
  EXPECT_EQ(v2->name(), "zolvane/platform/advisory/v2/advisory.proto");
  EXPECT_EQ(beta->name(), "zolvane/platform/advisory/v2beta1/advisory.proto");
  ASSERT_EQ(v2->message_type_count(), beta->message_type_count());
  int messages = 0, enums = 0;
  for (int i = 0; i < v2->message_type_count(); ++i) {
    // Top-level messages are paired by position, so both files must declare them in the same
    // order.
    expectSameMessage(*v2->message_type(i), *beta->message_type(i), beta->package());
    messages += countMessages(*v2->message_type(i));
    // Counts the enums declared directly inside top-level messages; those at any nesting depth are
    // compared by the recursion above.
    enums += v2->message_type(i)->enum_type_count();
  }
  // Comparing the twins can't reveal a message removed from both at once. These fixed totals do,
  // and need updating when the schema grows on purpose.
  EXPECT_EQ(messages, 25);
  EXPECT_EQ(enums, 3);
  // The loop above looks only inside messages, so a file-level enum would go uncompared. This
  // holds the file to having none.
  EXPECT_EQ(v2->enum_type_count(), 0);

  // The service: the same rules and hints; only the path's generation differs.
  const pb::ServiceDescriptor* s2 = v2->service(0);
  const pb::ServiceDescriptor* sb = beta->service(0);
  // Both counts are fatal checks because the loop below indexes each service up to 3.
  ASSERT_EQ(s2->method_count(), 3);
  ASSERT_EQ(sb->method_count(), 3);
  for (int i = 0; i < 3; ++i) {
    const pb::MethodDescriptor& a = *s2->method(i);
    const pb::MethodDescriptor& b = *sb->method(i);
    EXPECT_EQ(a.name(), b.name());
    EXPECT_EQ(a.input_type()->name(), b.input_type()->name());
    EXPECT_EQ(a.output_type()->name(), b.output_type()->name());
    std::string path = httpOf(a);
    // Swaps the four characters "/v2/" for the other generation's segment: "GET
    // /advisory/v2/documents" becomes "GET /advisory/v2beta1/documents". The rest of the path, and
    // the verb, must then match exactly.
    path.replace(path.find("/v2/"), 4, "/v2beta1/");
    EXPECT_EQ(path, httpOf(b));
    // Comparing the serialized option covers each field set in it, including ones this test
    // doesn't name. An option absent on both sides gives equal empty strings.
    EXPECT_EQ(a.options().GetExtension(::zolvane::annotations::iam).SerializeAsString(),
              b.options().GetExtension(::zolvane::annotations::iam).SerializeAsString()) << a.name();
    EXPECT_EQ(a.options().GetExtension(::zolvane::annotations::mcp).SerializeAsString(),
              b.options().GetExtension(::zolvane::annotations::mcp).SerializeAsString()) << a.name();
  }
}

// Writes a document as v2, reads it as v2beta1, and goes back through JSON. The three events each
// pick a different oneof member, so both nested messages and an enum value make the crossing.
TEST(AdvisoryDocumentTwinsTest, EncodingsCrossBetweenGenerations) {
  namespace v2 = ::zolvane::platform::advisory::v2;
  namespace beta = ::zolvane::platform::advisory::v2beta1;
  v2::ListDocumentsResponse in;
  v2::Document* doc = in.add_documents();
  doc->set_id("openssl");
  v2::DocumentAdvisory* adv = doc->add_advisories();
  adv->set_id("ZVT-1");
  adv->add_aliases("CVE-2024-1");
  adv->add_events()->mutable_fixed()->set_fixed_version("3.0.1-r0");
  // The manual detection has no fields set; selecting it is the whole content. It must still
  // survive as the chosen oneof member, though its body is empty.
  adv->add_events()->mutable_detection()->mutable_manual();
  adv->add_events()->mutable_false_positive_determination()->set_type(
      v2::FalsePositiveDetermination::TYPE_INLINE_MITIGATIONS_EXIST);

  beta::ListDocumentsResponse wire;
  // The binary form holds field numbers and wire types but no message or package names, which is
  // why bytes from one generation parse as the other when the numbers agree.
  ASSERT_TRUE(wire.ParseFromString(in.SerializeAsString()));
  const beta::DocumentAdvisory& got = wire.documents(0).advisories(0);
  EXPECT_EQ(got.events(0).fixed().fixed_version(), "3.0.1-r0");
  // Shows that the empty member's tag was on the wire: were it dropped, type_case would report
  // that nothing is set.
  EXPECT_EQ(got.events(1).detection().type_case(), beta::Detection::kManual);
  EXPECT_EQ(got.events(2).false_positive_determination().type(),
            beta::FalsePositiveDetermination::TYPE_INLINE_MITIGATIONS_EXIST);

  std::string json, back;
  // JSON depends on field and enum value names rather than numbers, so equal text shows something
  // the binary crossing can't. Here json comes from the v2beta1 message and back from the v2 one.
  ASSERT_TRUE(pb::util::MessageToJsonString(wire, &json).ok());
  ASSERT_TRUE(pb::util::MessageToJsonString(in, &back).ok());
  EXPECT_EQ(json, back);
  v2::ListDocumentsResponse again;
  ASSERT_TRUE(pb::util::JsonStringToMessage(json, &again).ok());
  // Closes the loop: v2 to bytes, to v2beta1, to JSON and to v2 again must end with the same bytes
  // it began with.
  EXPECT_EQ(again.SerializeAsString(), in.SerializeAsString());
}

TEST(VulnsDefinitionsTest, OneofMembersAndPresence) {
  namespace v1 = ::zolvane::platform::vulnerabilities::v1;
  // patched and component_location_changed belong to the kinds although
  // their numbers follow the plain fields.
  const pb::OneofDescriptor* kinds = v1::AdvisoryEvent::descriptor()->FindOneofByName("type");
  ASSERT_NE(kinds, nullptr);
  // Pins the size of the oneof, so that a kind added outside it, or moved out of it, is noticed.
  EXPECT_EQ(kinds->field_count(), 9);
  // Comparing descriptor pointers is enough, since the pool holds one descriptor per oneof.
  EXPECT_EQ(v1::AdvisoryEvent::descriptor()->FindFieldByNumber(15)->containing_oneof(), kinds);
  EXPECT_EQ(v1::AdvisoryEvent::descriptor()->FindFieldByNumber(16)->containing_oneof(), kinds);
  v1::AdvisoryEvent ev;
  ev.mutable_detection();
  // Selecting patched clears the detection chosen just before, so an event has at most one kind.
  ev.mutable_patched()->add_patched_versions("1.2-r1");
  EXPECT_EQ(ev.type_case(), v1::AdvisoryEvent::kPatched);
  EXPECT_FALSE(ev.has_detection());

  struct Case { const char* field; bool presence; };
  // The same name may differ between records: component_name tracks presence in the v1 Advisory
  // but not in the v2 one, and total_count does in AdvisoriesList but not in APKList. Changing one
  // of these alters what callers can tell from a zero or empty value.
  for (Case c : {Case{"zolvane.platform.vulnerabilities.v1.Advisory.component_name", true},
                 Case{"zolvane.platform.vulnerabilities.v1.Advisory.legacyAdvisoryID", true},
                 Case{"zolvane.platform.vulnerabilities.v1.AdvisoriesList.total_count", true},
                 Case{"zolvane.platform.vulnerabilities.v1.AdvisoryFilter.latest_event_type", true},
                 Case{"zolvane.platform.vulnerabilities.v2beta1.ListAdvisoriesRequest.origin", true},
                 Case{"zolvane.platform.vulnerabilities.v2beta1.Advisory.delete_time", true},
                 Case{"zolvane.platform.vulnerabilities.v2.Advisory.component_name", false},
                 Case{"zolvane.platform.advisory.VulnerabilityMetadataList.total_count", true},
                 Case{"zolvane.platform.apk.APKList.total_count", false}}) {
    const pb::FieldDescriptor* f = pool().FindFieldByName(c.field);
    ASSERT_NE(f, nullptr) << c.field;
    EXPECT_EQ(f->has_presence(), c.presence) << c.field;
  }
  // The name keeps its capital "ID" in JSON too, where callers match the key exactly.
  EXPECT_EQ(pool().FindFieldByName("zolvane.platform.vulnerabilities.v1.Advisory.legacyAdvisoryID")->json_name(),
            "legacyAdvisoryID");

  // An explicit zero travels; an absent one does not.
  ::zolvane::platform::vulnerabilities::v2beta1::ListAdvisoriesRequest req;
  // Baseline: with nothing set, the request encodes to no bytes, so the size measured below comes
  // from the two setters alone.
  EXPECT_EQ(req.ByteSizeLong(), 0u);
  req.set_latest_event_type(::zolvane::platform::vulnerabilities::v2beta1::EVENT_TYPE_FILTER_UNSPECIFIED);
  // Both setters store default values. Fields without presence would leave them out and the size
  // would stay 0.
  req.set_origin("");
  EXPECT_GT(req.ByteSizeLong(), 0u);
}

TEST(VulnsDefinitionsTest, APKPackageJSON) {
  ::zolvane::platform::apk::APKPackage p;
  // The length is given because these are raw bytes, not text; 0xff isn't valid UTF-8, so the
  // value suits only a bytes field.
  p.set_checksum(std::string("\x01\x02\xff", 3));
  p.set_size(1234);
  p.set_provider_priority(7);
  p.add_install_if("busybox");
  std::string json;
  ASSERT_TRUE(pb::util::MessageToJsonString(p, &json).ok());
  // The bytes 01 02 ff become "AQL/" in standard base64, whose alphabet includes the slash. The
  // 64-bit numbers are quoted, as protobuf's JSON mapping does to spare readers that hold numbers
  // as doubles. Fields never set don't appear.
  EXPECT_EQ(json, R"({"checksum":"AQL/","size":"1234","providerPriority":"7","installIf":["busybox"]})");
  ::zolvane::platform::apk::APKList list;
  // Without presence, setting 0 is the same as not setting it, so the list stays empty on the
  // wire, unlike the optional fields in the test above.
  list.set_total_count(0);
  EXPECT_EQ(list.ByteSizeLong(), 0u);
  EXPECT_FALSE(::zolvane::platform::apk::APKFilter().has_uidp());
}

}  // namespace
}  // namespace zolva
