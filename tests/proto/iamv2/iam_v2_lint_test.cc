// The IAM v2 and v2beta1 definitions: method counts, IAM rules and their
// scopes, REST templates and secret marks, and the twin rule (the two
// packages agree apart from their names and the listed differences).
#include <map>
#include <set>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "google/api/annotations.pb.h"
#include "google/api/field_behavior.pb.h"
#include "primitives/annotations/annotations.h"
#include "zolvane/annotations/events.pb.h"
#include "zolvane/annotations/mcp.pb.h"
#include "zolvane/platform/iam/v2/groups.pb.h"
#include "zolvane/platform/iam/v2beta1/groups.pb.h"

namespace zolva {
namespace {

namespace pb = ::google::protobuf;

// Only files that both generations have belong here, because the twin test looks up each name in
// both packages and stops if one is null.
const std::vector<std::string> kFiles = {"account_associations", "external_group_role_mappings", "group_invites",
                                         "groups", "identities", "identity_providers", "role_bindings", "roles",
                                         "terms"};

// Gives null when no file of that name is linked into the program.
const pb::FileDescriptor* file(const std::string& version, const std::string& base) {
  return pb::DescriptorPool::generated_pool()->FindFileByName("zolvane/platform/iam/" + version + "/" + base +
                                                              ".proto");
}

std::vector<const pb::MethodDescriptor*> methods(const std::string& version) {
  std::vector<std::string> bases = kFiles;
  // The two SCIM files are added for v2beta1 alone and so stay out of the twin comparison.
  if (version == "v2beta1") bases.insert(bases.end(), {"scim_users", "scim_groups"});
  std::vector<const pb::MethodDescriptor*> out;
  for (const std::string& b : bases) {
    const pb::FileDescriptor* f = file(version, b);
    // A fatal ASSERT can only be used in a function returning void, so the failure is recorded
    // here and the next line skips the missing file.
    EXPECT_NE(f, nullptr) << version << "/" << b;
    if (!f) continue;
    EXPECT_EQ(f->package(), "zolvane.platform.iam." + version);
    // Each file is expected to define one service; a second one is reported, and its methods are
    // still collected.
    EXPECT_EQ(f->service_count(), 1) << f->name();
    for (int s = 0; s < f->service_count(); ++s) {
      for (int m = 0; m < f->service(s)->method_count(); ++m) out.push_back(f->service(s)->method(m));
    }
  }
  return out;
}

// Looks at the message's own fields only; marks inside nested messages are not added.
int scopeFields(const pb::Descriptor* d) {
  int n = 0;
  for (int i = 0; i < d->field_count(); ++i) n += annotations::IsIAMScope(*d->field(i));
  return n;
}

TEST(IAMv2LintTest, MethodCountsRulesAndScopes) {
  // These are short method names, so an entry applies to a method of that name in whichever
  // service has it.
  const std::set<std::string> kNoCapability = {"LookupGroup", "RequestGroupAccess", "CheckEligibility",
                                               "LookupIdentity", "UpdateIdentityMetadata"};
  // The nine shared files give 52 methods in each generation, so the SCIM files account for the
  // other two.
  for (auto [version, count] : {std::pair<std::string, size_t>{"v2", 52}, {"v2beta1", 54}}) {
    auto all = methods(version);
    EXPECT_EQ(all.size(), count) << version;
    int events = 0;
    for (const pb::MethodDescriptor* m : all) {
      SCOPED_TRACE(m->full_name());
      annotations::IAMRule rule = annotations::ReadIAMRule(*m);
      ASSERT_EQ(rule.mode, annotations::IAMRule::Mode::kEnabled);
      if (kNoCapability.count(m->name())) {
        EXPECT_TRUE(rule.capabilities.empty());
        // A rule without capabilities must also be marked unscoped, which in turn means that its
        // request may have no scope field.
        EXPECT_TRUE(rule.unscoped);
      } else {
        EXPECT_GE(rule.capabilities.size(), 1u);
        EXPECT_LE(rule.capabilities.size(), 2u);
      }
      // A scoped rule names its scope once; of the unscoped, only GetRole has one.
      int scopes = scopeFields(m->input_type());
      EXPECT_EQ(scopes, rule.unscoped ? (m->name() == "GetRole" ? 1 : 0) : 1);
      // An update's resource field is the scope, and the resource names itself by uid.
      if (m->name().rfind("Update", 0) == 0 && m->name() != "UpdateIdentityMetadata") {
        // field(0) is the first field in declaration order, so an update request has to declare
        // its resource first. The type check comes before the reads below because message_type()
        // is null for a scalar field.
        const pb::FieldDescriptor* resource = m->input_type()->field(0);
        ASSERT_EQ(resource->type(), pb::FieldDescriptor::TYPE_MESSAGE);
        EXPECT_TRUE(annotations::IsIAMScope(*resource));
        EXPECT_TRUE(annotations::IsIAMScope(*resource->message_type()->FindFieldByName("uid")));
      }
      EXPECT_TRUE(m->options().HasExtension(::zolvane::annotations::mcp));
      // HasExtension adds one for each method that announces an event.
      events += m->options().HasExtension(::zolvane::annotations::events);
    }
    // Both generations give 30 although v2beta1 has two more methods, so the SCIM methods announce
    // no events.
    EXPECT_EQ(events, 30) << version;
  }
}

TEST(IAMv2LintTest, RestTemplatesBindExistingFieldsUnderTheVersionPrefix) {
  for (const std::string version : {"v2", "v2beta1"}) {
    for (const pb::MethodDescriptor* m : methods(version)) {
      SCOPED_TRACE(m->full_name());
      ASSERT_TRUE(m->options().HasExtension(::google::api::http));
      const auto& rule = m->options().GetExtension(::google::api::http);
      // With no additional bindings, the switch below sees the method's whole REST mapping.
      EXPECT_EQ(rule.additional_bindings_size(), 0);
      std::string path;
      // GET and DELETE must leave the body empty while POST and PATCH must name one. PUT and
      // custom verbs end in the default branch and fail.
      switch (rule.pattern_case()) {
        case ::google::api::HttpRule::kGet: path = rule.get(); EXPECT_EQ(rule.body(), ""); break;
        case ::google::api::HttpRule::kDelete: path = rule.delete_(); EXPECT_EQ(rule.body(), ""); break;
        case ::google::api::HttpRule::kPost: path = rule.post(); EXPECT_NE(rule.body(), ""); break;
        case ::google::api::HttpRule::kPatch: path = rule.patch(); EXPECT_NE(rule.body(), ""); break;
        default: ADD_FAILURE() << "unexpected verb";
      }
      EXPECT_EQ(path.rfind("/iam/" + version + "/", 0), 0u) << path;
      // Every capture takes a whole UIDP and names a field, nested or not.
      for (size_t open = path.find('{'); open != std::string::npos; open = path.find('{', open + 1)) {
        // A capture such as "{group.uid=**}" is cut between the brace and the equals sign, giving
        // "group.uid". One without the "=**" pattern stops the test.
        size_t eq = path.find("=**}", open);
        ASSERT_NE(eq, std::string::npos) << path;
        std::string field = path.substr(open + 1, eq - open - 1);
        const pb::Descriptor* msg = m->input_type();
        size_t dot = field.find('.');
        const pb::FieldDescriptor* f = msg->FindFieldByName(field.substr(0, dot));
        // For "group.uid" the dot is at 5, so group is found first and uid is then looked up in
        // its message type. The remainder is taken as a single name, so a path with two dots finds
        // nothing and fails.
        if (f && dot != std::string::npos) f = f->message_type()->FindFieldByName(field.substr(dot + 1));
        EXPECT_NE(f, nullptr) << path;
      }
      // Unlike the captures, a body is looked up as one plain field of the request, with no dotted
      // path.
      if (!rule.body().empty() && rule.body() != "*") {
        EXPECT_NE(m->input_type()->FindFieldByName(rule.body()), nullptr) << rule.body();
      }
    }
  }
}

TEST(IAMv2LintTest, SecretsAreMarkedInBothGenerations) {
  for (const std::string pkg : {"zolvane.platform.iam.v2.", "zolvane.platform.iam.v2beta1."}) {
    // These are paths below the package; OIDC is a message nested in IdentityProvider, and the
    // pool finds its field by the full dotted name.
    for (const char* field : {"IdentityProvider.OIDC.client_secret", "GenerateScimTokenResponse.token",
                              "RegenerateScimTokenResponse.token", "GroupInvite.code"}) {
      const pb::FieldDescriptor* f = pb::DescriptorPool::generated_pool()->FindFieldByName(pkg + field);
      ASSERT_NE(f, nullptr) << pkg << field;
      EXPECT_TRUE(annotations::IsSecret(*f)) << pkg << field;
    }
  }
}

// The file of one generation as text, with the other generation's names,
// the tool hints the twin may add and the behaviours it may add removed.
std::string normalized(const pb::FileDescriptor* f) {
  // Descriptors cannot be changed, so the edits are made on a copy in proto form.
  pb::FileDescriptorProto p;
  f->CopyTo(&p);
  // v2beta1 marks more of the identity's oneof members; the twin rule ignores those.
  for (auto& msg : *p.mutable_message_type()) {
    if (msg.name() != "Identity") continue;
    auto strip = [](pb::DescriptorProto& d, const std::set<std::string>& names) {
      for (auto& field : *d.mutable_field()) {
        if (names.count(field.name())) field.mutable_options()->ClearExtension(::google::api::field_behavior);
        // Clearing the last option leaves an options message that is present but empty, and the
        // text form still prints it. Dropping it makes the field print like one that never had
        // options.
        if (field.options().ByteSizeLong() == 0) field.clear_options();
      }
    };
    // The first call strips the oneof members of Identity itself, the loop below the fields of the
    // messages nested directly in it. Names outside these lists keep their behaviours, so a
    // difference there still fails the comparison.
    strip(msg, {"claim_match", "static_keys", "aws_identity", "service_principal"});
    for (auto& nested : *msg.mutable_nested_type()) {
      strip(nested, {"issuer", "issuer_pattern", "subject", "subject_pattern", "audience", "audience_pattern",
                     "arn", "arn_pattern", "user_id", "user_id_pattern"});
    }
  }
  for (auto& service : *p.mutable_service()) {
    for (auto& method : *service.mutable_method()) {
      auto hints = method.options().GetExtension(::zolvane::annotations::mcp);
      // The generations hide different methods, so the flag is dropped here for every method and
      // pinned by a separate test.
      hints.clear_hidden();
      // These gained a description or a read-only flag in the twin.
      static const std::set<std::string> kRetold = {"LookupGroup", "CheckEligibility", "LookupIdentity",
                                                    "UpdateIdentityMetadata", "GenerateScimToken",
                                                    "RegenerateScimToken", "RevokeScimToken", "SetScimEnabled"};
      // For these methods a differing description or read-only flag is accepted; for the others
      // both stay in the text and have to agree.
      if (kRetold.count(method.name())) {
        hints.clear_description();
        hints.clear_read_only();
      }
      *method.mutable_options()->MutableExtension(::zolvane::annotations::mcp) = hints;
    }
  }
  std::string text;
  pb::TextFormat::PrintToString(p, &text);
  // The version occurs in three spellings: the dotted package name, the import path and the REST
  // prefix. A v2 file contains none of them and passes through unchanged, so both sides can take
  // the same route.
  for (const std::string from : {"zolvane.platform.iam.v2beta1", "zolvane/platform/iam/v2beta1/", "/iam/v2beta1/"}) {
    std::string to = from;
    // 7 is the length of "v2beta1", so "/iam/v2beta1/" becomes "/iam/v2/".
    to.replace(to.find("v2beta1"), 7, "v2");
    // The search resumes behind the inserted text, at + to.size(), so a replacement is not scanned
    // again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

TEST(IAMv2LintTest, TwinFilesAgreeApartFromTheirNamesAndListedDifferences) {
  for (const std::string& base : kFiles) {
    const pb::FileDescriptor* v2 = file("v2", base);
    const pb::FileDescriptor* beta = file("v2beta1", base);
    // Both pointers are needed, since normalized reads through its argument.
    ASSERT_TRUE(v2 && beta) << base;
    EXPECT_EQ(normalized(beta), normalized(v2)) << base;
  }
}

TEST(IAMv2LintTest, TheTwinHidesWhatItLists) {
  const std::set<std::string> kHiddenInBoth = {"LookupGroup", "RequestGroupAccess", "CheckEligibility",
                                               "LookupIdentity", "UpdateIdentityMetadata", "GenerateScimToken",
                                               "RegenerateScimToken", "RevokeScimToken", "SetScimEnabled"};
  const std::set<std::string> kVisibleInBoth = {"GetGroup", "ListGroups", "GetGroupInvite", "GetIdentity",
                                                "ListIdentityProviders", "GetIdentityProvider", "GetRole",
                                                "ListRoles", "GetRoleBinding", "GetAccountAssociation",
                                                "ListAccountAssociations", "CheckAccountAssociation",
                                                "GetExternalGroupRoleMapping", "ListExternalGroupRoleMappings"};
  // In v2 a method is visible unless listed, in v2beta1 it is hidden unless listed. A method added
  // to both with the same flag therefore needs an entry in one of the two sets.
  for (const pb::MethodDescriptor* m : methods("v2")) {
    bool hidden = m->options().GetExtension(::zolvane::annotations::mcp).hidden();
    EXPECT_EQ(hidden, kHiddenInBoth.count(m->name()) == 1) << m->full_name();
  }
  for (const pb::MethodDescriptor* m : methods("v2beta1")) {
    bool hidden = m->options().GetExtension(::zolvane::annotations::mcp).hidden();
    EXPECT_EQ(hidden, kVisibleInBoth.count(m->name()) == 0) << m->full_name();
  }
  // Presence of the tracked hints survives: present-and-false is not absent.
  const auto& get = file("v2", "groups")->service(0)->FindMethodByName("GetGroup")->options().GetExtension(
      ::zolvane::annotations::mcp);
  EXPECT_TRUE(get.has_destructive());
  EXPECT_FALSE(get.destructive());
  const auto& lookup = file("v2", "groups")->service(0)->FindMethodByName("LookupGroup")->options().GetExtension(
      ::zolvane::annotations::mcp);
  EXPECT_FALSE(lookup.has_destructive());
}

TEST(IAMv2LintTest, EnumsPrintTheirNamesOrTheNumber) {
  namespace v2 = ::zolvane::platform::iam::v2;
  EXPECT_EQ(v2::OrgKind_Name(v2::ORG_KIND_AWS_MARKETPLACE), "ORG_KIND_AWS_MARKETPLACE");
  EXPECT_EQ(v2::OrgStatus_Name(v2::ORG_STATUS_SUSPENDED), "ORG_STATUS_SUSPENDED");
  const pb::EnumDescriptor* kind = v2::OrgKind_descriptor();
  // OrgKind has no value numbered 7, so the lookup gives null and there is no name to print.
  EXPECT_EQ(kind->FindValueByNumber(7), nullptr);
  // The service principals carry the first generation's names behind the prefix.
  const pb::EnumDescriptor* v1 =
      pb::DescriptorPool::generated_pool()->FindEnumTypeByName("zolvane.platform.iam.ServicePrincipal");
  for (const std::string pkg : {"zolvane.platform.iam.v2.", "zolvane.platform.iam.v2beta1."}) {
    const pb::EnumDescriptor* sp = pb::DescriptorPool::generated_pool()->FindEnumTypeByName(pkg + "ServicePrincipal");
    ASSERT_TRUE(sp && v1);
    // The loop reads numbers 1 to 14 without a null check, and with 0 they make up the 15 values.
    // A value added to the enum has to change this count and the loop bound together.
    ASSERT_EQ(sp->value_count(), 15);
    EXPECT_EQ(sp->FindValueByNumber(0)->name(), "SERVICE_PRINCIPAL_UNSPECIFIED");
    for (int n = 1; n < 15; ++n) {
      // Names are matched by number, so the generations must agree on the numbering as well as on
      // the names. Zero is checked apart because its name is fixed.
      EXPECT_EQ(sp->FindValueByNumber(n)->name(), "SERVICE_PRINCIPAL_" + v1->FindValueByNumber(n)->name());
    }
  }
  // total_count tracks presence, so a zero that was set is written to the wire while an unset
  // count is not. A client can thus tell a count of zero from no count at all.
  v2::ListGroupsResponse unset, zero;
  zero.set_total_count(0);
  EXPECT_FALSE(unset.has_total_count());
  EXPECT_TRUE(zero.has_total_count());
  EXPECT_NE(unset.SerializeAsString(), zero.SerializeAsString());
}

}  // namespace
}  // namespace zolva
