// The event hooks of the event-bearing messages, one table of cases.
#include "platform/cloudevents.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "platform/terms_v1.h"
#include "zolvane/platform/iam/v1/group_invites.platform.pb.h"
#include "zolvane/platform/iam/v1/identity_providers.platform.pb.h"
#include "zolvane/platform/iam/v1/terms.platform.pb.h"
#include "platform/iam_v1_clients.h"

namespace zolva::platform::cloudevents {
namespace {

namespace pb = ::google::protobuf;

// The ids nest by slash: kOrg is a root, kFolder sits under it and kObject under kFolder. Where a
// case expects the parent, it is all but the last element, so kObject gives kFolder, kFolder gives
// kOrg, and kOrg, with nothing above it, gives "/".
constexpr char kOrg[] = "0123456789abcdef0123456789abcdef01234567";
const std::string kFolder = std::string(kOrg) + "/0123456789abcdef";
const std::string kObject = kFolder + "/fedcba9876543210";

// One row asks for one extension of one message and for its subject. value and present are apart
// because an extension can be present and empty: AccountAssociations with no fields answers "" and
// true, while the name "groups" on a Subscription answers "" and false.
struct Case {
  std::string type;
  std::string json;  // the message; "null" for an absent one
  std::string name;  // extension asked for
  std::string value;
  bool present;
  std::string subject;
};

// Builds a message from its type name alone, so that a row can name types as text. The lookup
// finds only types whose generated code is linked into the test.
std::unique_ptr<pb::Message> parse(const std::string& type, const std::string& json) {
  const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(type);
  EXPECT_NE(d, nullptr) << type;
  std::unique_ptr<pb::Message> m(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
  // By default the parser refuses unknown fields, so a misspelled field in a row fails here
  // instead of testing an empty message.
  EXPECT_TRUE(pb::util::JsonStringToMessage(json, m.get()).ok()) << json;
  return m;
}

TEST(CloudEventsTest, ExtensionsAndSubjects) {
  const std::string org(kOrg);
  // The group comes from different places by type: the id itself for a Group, the id's parent for
  // an Identity, the id's first element for an ExternalGroupRoleMapping and the group field for a
  // Session. The name must match exactly: "Group" and "groups" find nothing.
  const std::vector<Case> cases = {
      // A group's own events name the group; a deleted one names its parent.
      {"zolvane.platform.iam.Group", R"({"id":")" + kFolder + "\"}", "group", kFolder, true, kFolder},
      {"zolvane.platform.iam.DeleteGroupRequest", R"({"id":")" + kFolder + "\"}", "group", org, true, kFolder},
      {"zolvane.platform.iam.DeleteGroupRequest", R"({"id":")" + org + "\"}", "group", "/", true, org},
      {"zolvane.platform.iam.DeleteGroupRequest", "null", "group", "/", true, ""},
      {"zolvane.platform.events.Subscription", R"({"id":")" + kFolder + "\"}", "group", org, true, kFolder},
      {"zolvane.platform.events.Subscription", "{}", "group", "/", true, ""},
      {"zolvane.platform.events.Subscription", "null", "group", "/", true, ""},
      {"zolvane.platform.events.Subscription", R"({"id":"a/b"})", "Group", "", false, "a/b"},
      {"zolvane.platform.events.Subscription", R"({"id":"a/b"})", "groups", "", false, "a/b"},
      {"zolvane.platform.iam.Identity", R"({"id":")" + kObject + "\"}", "group", kFolder, true, kObject},
      // Doubled slashes count as one; a trailing one is dropped with the empty last element.
      {"zolvane.platform.iam.Identity", R"({"id":"a//b"})", "group", "a", true, "a//b"},
      {"zolvane.platform.iam.Identity", R"({"id":"a/b/"})", "group", "a/b", true, "a/b/"},
      {"zolvane.platform.iam.Role", R"({"id":"viewer"})", "group", "/", true, "viewer"},
      {"zolvane.platform.events.IdentityMetadata", R"({"name":"n"})", "group", "", false, ""},
      {"zolvane.platform.iam.GenerateScimTokenResponse", R"({"identityProviderId":""})", "group", "/", true, ""},
      // Batches: the first binding's group, every id in the subject.
      {"zolvane.platform.iam.RoleBindingBatch", R"({"roleBindings":[{"id":"a/b"},{"id":"x/c"}]})", "group", "a",
       true, "a/b,x/c"},
      {"zolvane.platform.iam.RoleBindingBatch", R"({"roleBindings":[]})", "group", "", false, ""},
      {"zolvane.platform.iam.RoleBindingBatch", "null", "group", "", false, ""},
      {"zolvane.platform.iam.RoleBindingBatch", R"({"roleBindings":[{}]})", "group", "/", true, ""},
      // Field rules: account associations and terms use their group itself.
      {"zolvane.platform.iam.AccountAssociations", R"({"group":")" + kFolder + "\"}", "group", kFolder, true,
       kFolder},
      {"zolvane.platform.iam.AccountAssociations", "{}", "group", "", true, ""},
      {"zolvane.platform.iam.AcceptTermsResponse", R"({"group":")" + kFolder + "\"}", "group", kFolder, true,
       kFolder},
      {"zolvane.platform.auth.Session", R"({"group":"g","identity":"i"})", "group", "g", true, ""},
      {"zolvane.platform.auth.Session", "null", "group", "", true, ""},
      // External group role mappings: the organization and the provider.
      {"zolvane.platform.iam.ExternalGroupRoleMapping", R"({"id":")" + kObject + "\",\"identityProviderUidp\":\"p\"}",
       "group", org, true, kObject},
      {"zolvane.platform.iam.ExternalGroupRoleMapping", R"({"id":")" + kObject + "\",\"identityProviderUidp\":\"p\"}",
       "identityprovider", "p", true, kObject},
      {"zolvane.platform.iam.DeleteExternalGroupRoleMappingRequest", R"({"id":")" + kObject + "\"}",
       "identityprovider", kFolder, true, kObject},
      {"zolvane.platform.iam.DeleteExternalGroupRoleMappingRequest", "{}", "identityprovider", "/", true, ""},
      {"zolvane.platform.iam.DeleteExternalGroupRoleMappingRequest", "{}", "group", "", true, ""},
      {"zolvane.platform.iam.BatchDeleteExternalGroupRoleMappingsResponse",
       R"({"items":[{"id":"z/y"}]})", "group", "", true, ""},
      {"zolvane.platform.iam.BatchDeleteExternalGroupRoleMappingsResponse", R"({"parentId":")" + kFolder + "\"}",
       "identityprovider", kFolder, true, kFolder},
      // A message without hooks answers nothing.
      {"zolvane.platform.iam.GroupFilter", R"({"id":"a/b"})", "group", "", false, ""},
  };
  for (const Case& c : cases) {
    // The checks in this loop share their lines, so the trace is what tells which row failed.
    SCOPED_TRACE(c.type + " " + c.json + " " + c.name);
    const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(c.type);
    ASSERT_NE(d, nullptr);
    // An absent message is passed as a null pointer, which carries no type; the descriptor is
    // passed beside it so that the hooks can still be chosen. A null Subscription thus answers "/"
    // and a null Session "".
    std::unique_ptr<pb::Message> m = c.json == "null" ? nullptr : parse(c.type, c.json);
    Extension e = CloudEventsExtension(*d, m.get(), c.name);
    EXPECT_EQ(e.value, c.value);
    EXPECT_EQ(e.present, c.present);
    EXPECT_EQ(CloudEventsSubject(*d, m.get()), c.subject);
  }
}

TEST(CloudEventsTest, RedactionKeepsOnlyWhatMayLeave) {
  ::zolvane::platform::iam::GroupInvite invite;
  invite.set_id("g/i");
  invite.mutable_expiration()->set_seconds(10);
  invite.set_key_id("k");
  invite.mutable_role()->set_id("r");
  invite.set_code("secret-code");
  Redacted r = CloudEventsRedact(invite);
  ASSERT_EQ(r.kind, Redaction::kCopy);
  // The key id, role and code must go while the id and expiration stay; comparing the whole text
  // means that an additional field let through fails the test.
  EXPECT_EQ(r.copy->ShortDebugString(), "id: \"g/i\" expiration { seconds: 10 }");
  // Redaction works on a copy: the caller's invite still has its code afterwards.
  EXPECT_EQ(invite.code(), "secret-code");

  ::zolvane::platform::iam::IdentityProvider idp;
  idp.set_id("g/p");
  idp.set_default_role("r");
  auto* oidc = idp.mutable_oidc();
  oidc->set_issuer("https://idp");
  oidc->set_client_id("c");
  oidc->set_client_secret("s3cret");
  oidc->add_additional_scopes("profile");
  // Set to a value other than zero, since the getter returns 0 for a field that was cleared and
  // the check below could not otherwise tell the two apart.
  oidc->set_correlation_rule(::zolvane::platform::iam::IdentityProvider::OIDC::CORRELATION_RULE_OID_EQUALS_EXTERNAL_ID);
  oidc->set_pkce_enabled(true);
  idp.mutable_scim()->set_etag("e");
  // Puts in a field the schema does not know, number 99 with value 1. A plain message copy would
  // carry it along, so the redacted copy must be cleared of it.
  idp.GetReflection()->MutableUnknownFields(&idp)->AddVarint(99, 1);
  r = CloudEventsRedact(idp);
  ASSERT_EQ(r.kind, Redaction::kCopy);
  // A reference into the message r owns, valid only until r is assigned again for the next
  // provider. The cast relies on the copy having the same type as the message redacted.
  auto& copy = static_cast<const ::zolvane::platform::iam::IdentityProvider&>(*r.copy);
  EXPECT_EQ(copy.oidc().client_secret(), "");
  EXPECT_EQ(copy.oidc().correlation_rule(), 0);
  EXPECT_EQ(copy.oidc().issuer(), "https://idp");
  EXPECT_EQ(copy.oidc().additional_scopes_size(), 1);
  EXPECT_TRUE(copy.oidc().pkce_enabled());
  EXPECT_EQ(copy.scim().etag(), "e");
  EXPECT_EQ(copy.default_role(), "r");
  EXPECT_TRUE(copy.GetReflection()->GetUnknownFields(copy).empty());
  EXPECT_EQ(idp.oidc().client_secret(), "s3cret");

  ::zolvane::platform::iam::IdentityProvider bare;
  bare.set_id("g/p");
  r = CloudEventsRedact(bare);
  auto& bareCopy = static_cast<const ::zolvane::platform::iam::IdentityProvider&>(*r.copy);
  // Calling mutable_oidc() or mutable_scim() creates the submessage, so redacting without a check
  // first would make a bare provider look as though it had both.
  EXPECT_FALSE(bareCopy.has_oidc());
  EXPECT_FALSE(bareCopy.has_scim());

  ::zolvane::platform::iam::RegenerateScimTokenResponse regen;
  regen.set_token("t");
  regen.set_identity_provider_id("g/p");
  regen.mutable_requested_overlap()->set_seconds(60);
  r = CloudEventsRedact(regen);
  ASSERT_EQ(r.kind, Redaction::kCopy);
  EXPECT_EQ(r.copy->ShortDebugString(), "identity_provider_id: \"g/p\" requested_overlap { seconds: 60 }");
  // The asynchronous flag belongs to the type, so a descriptor is enough and no message is needed.
  EXPECT_TRUE(CloudEventsAsync(*regen.GetDescriptor()));
  EXPECT_FALSE(CloudEventsAsync(*::zolvane::platform::iam::RevokeScimTokenResponse::descriptor()));
  EXPECT_EQ(CloudEventsRedact(::zolvane::platform::iam::RevokeScimTokenResponse()).kind, Redaction::kNotOffered);

  auto nothing = parse("zolvane.platform.events.DeleteSubscriptionRequest", R"({"id":"a/b"})");
  // The id is set, so kNothing does not mean an empty message; the revoke response above, which is
  // empty, answers kNotOffered instead.
  EXPECT_EQ(CloudEventsRedact(*nothing).kind, Redaction::kNothing);
}

TEST(TermsV1Test, MissingTermsDocs) {
  EXPECT_TRUE(iamv1::MissingTermsDocs(nullptr).empty());
  ::zolvane::platform::iam::TermsNotAcceptedDetail detail;
  EXPECT_TRUE(iamv1::MissingTermsDocs(&detail).empty());
  for (const char* id : {"a", "b", "c"}) {
    auto* m = detail.add_missing();
    m->set_id(id);
    m->set_label(std::string("L") + id);
    m->set_url(std::string("https://x/") + id);
  }
  // A document with nothing but an id is kept, with an empty label and URL, and so the count is 4,
  // not 3.
  detail.add_missing()->set_id("only-id");
  auto docs = iamv1::MissingTermsDocs(&detail);
  ASSERT_EQ(docs.size(), 4u);
  EXPECT_EQ(docs[1].ID, "b");
  EXPECT_EQ(docs[1].Label, "Lb");
  EXPECT_EQ(docs[1].URL, "https://x/b");
  EXPECT_EQ(docs[3].ID, "only-id");
  EXPECT_EQ(docs[3].Label, "");
  EXPECT_EQ(docs[3].URL, "");
}

}  // namespace
}  // namespace zolva::platform::cloudevents
