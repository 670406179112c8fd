// The event hooks of the IAM v2 and v2beta1 messages.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>

#include "platform/cloudevents.h"
#include "zolvane/platform/iam/v2/account_associations.pb.h"
#include "zolvane/platform/iam/v2/external_group_role_mappings.pb.h"
#include "zolvane/platform/iam/v2/identity_providers.pb.h"
#include "zolvane/platform/iam/v2/role_bindings.pb.h"
#include "zolvane/platform/iam/v2beta1/group_invites.pb.h"

namespace zolva::platform::cloudevents {
namespace {

namespace pb = ::google::protobuf;

// Checks the hooks that turn an IAM message into an event: the extension value for a key, the
// subject, the redacted copy used as data, and the async flag. Descriptors are looked up by full
// name in the generated pool, which knows a type only if its generated code is linked in. A null
// message is passed along with its descriptor, because the type alone must then decide the answer.
const pb::Descriptor& type(const std::string& name) {
  const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
  EXPECT_NE(d, nullptr) << name;
  return *d;
}

TEST(IAMv2EventsTest, ExtensionsFollowEachMessagesRule) {
  struct Case {
    const char* type;
    // An empty text is not the same as null: it yields a message with no fields set.
    const char* text;  // the message in text form; null for an absent message
    // Matched exactly, case included: "Group" and "GROUP" find nothing on types that answer to
    // "group".
    const char* key;
    const char* value;
    // Kept apart from value because an extension can be present and empty, as for a null Group.
    bool present;
  };
  // A group is its own "group", while a child gives its parent path: 'o/f' becomes 'o', and a lone
  // 'o' or a null message becomes "/". The cut is at the last slash and leftover slashes go, so
  // 'a/b/' gives 'a/b' and 'g1//idp1' gives 'g1'. A role mapping 'o/p/m' lies two levels down, so
  // its group is 'o'. It reads its provider from a field, whereas the delete request derives 'o/p'
  // from the uid. A batch of bindings follows its first entry, and an empty batch has no
  // extension.
  const Case cases[] = {
      {"zolvane.platform.iam.v2.Group", "uid: 'o/f'", "group", "o/f", true},
      {"zolvane.platform.iam.v2.Group", nullptr, "group", "", true},
      {"zolvane.platform.iam.v2.DeleteGroupRequest", "uid: 'o/f'", "group", "o", true},
      {"zolvane.platform.iam.v2.DeleteGroupRequest", "uid: 'o'", "group", "/", true},
      {"zolvane.platform.iam.v2.DeleteGroupRequest", nullptr, "group", "/", true},
      {"zolvane.platform.iam.v2.Identity", "uid: 'a/b/'", "group", "a/b", true},
      {"zolvane.platform.iam.v2.Identity", "uid: 'a/b'", "Group", "", false},
      {"zolvane.platform.iam.v2.IdentityMetadata", "uid: 'a/b'", "group", "", false},
      {"zolvane.platform.iam.v2.IdentityProvider", "uid: 'g1//idp1'", "group", "g1", true},
      {"zolvane.platform.iam.v2.SetScimEnabledResponse", nullptr, "group", "/", true},
      {"zolvane.platform.iam.v2.AccountAssociation", "uid: 'o/f'", "group", "o/f", true},
      {"zolvane.platform.iam.v2.ExternalGroupRoleMapping", "uid: 'o/p/m' identity_provider_uid: 'x/y'",
       "identityprovider", "x/y", true},
      {"zolvane.platform.iam.v2.ExternalGroupRoleMapping", "uid: 'o/p/m'", "group", "o", true},
      {"zolvane.platform.iam.v2.DeleteExternalGroupRoleMappingRequest", "uid: 'o/p/m'", "identityprovider", "o/p", true},
      {"zolvane.platform.iam.v2.DeleteExternalGroupRoleMappingRequest", nullptr, "identityprovider", "/", true},
      {"zolvane.platform.iam.v2.BatchDeleteExternalGroupRoleMappingsResponse", "parent: 'o/p'", "group", "o", true},
      {"zolvane.platform.iam.v2.BatchDeleteExternalGroupRoleMappingsRequest", "parent: 'o/p'", "group", "", false},
      {"zolvane.platform.iam.v2beta1.BatchDeleteExternalGroupRoleMappingsRequest", "parent: 'o/p'", "group", "o", true},
      {"zolvane.platform.iam.v2.BatchCreateRoleBindingsResponse", "", "group", "", false},
      {"zolvane.platform.iam.v2.BatchCreateRoleBindingsResponse",
       "role_bindings { uid: 'o/f/b1' } role_bindings { uid: 'p/b2' }", "group", "o/f", true},
      {"zolvane.platform.iam.v2beta1.AcceptTermsResponse", "group: 'o'", "group", "o", true},
      {"zolvane.platform.iam.v2beta1.AcceptTermsResponse", "group: 'o'", "GROUP", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.text ? c.text : "(null)") + " " + c.key);
    const pb::Descriptor& d = type(c.type);
    std::unique_ptr<pb::Message> m;
    if (c.text) {
      // New() hands ownership to the caller, and the unique_ptr takes it at once, so a failed
      // parse below doesn't leak.
      m.reset(pb::MessageFactory::generated_factory()->GetPrototype(&d)->New());
      ASSERT_TRUE(pb::TextFormat::ParseFromString(c.text, m.get()));
    }
    // For a null text m was never filled, so the hook gets a null pointer and only the descriptor
    // to go by.
    Extension got = CloudEventsExtension(d, m.get(), c.key);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.present, c.present);
  }
}

TEST(IAMv2EventsTest, SubjectsOfBatchesAndNullMessages) {
  ::zolvane::platform::iam::v2::BatchCreateRoleBindingsResponse batch;
  EXPECT_EQ(CloudEventsSubject(batch), "");
  batch.add_role_bindings()->set_uid("o/f/b1");
  batch.add_role_bindings()->set_uid("p/b2");
  // The first binding decides: 'o/f/b1' gives its parent 'o/f', and 'p/b2' has no say.
  EXPECT_EQ(CloudEventsSubject(batch), "o/f");
  EXPECT_EQ(CloudEventsSubject(type("zolvane.platform.iam.v2.RevokeScimTokenResponse"), nullptr), "");
  ::zolvane::platform::iam::v2::BatchDeleteExternalGroupRoleMappingsResponse deleted;
  deleted.set_parent("o/p");
  // The subject is the parent as it stands, while the "group" extension of this same message goes
  // one level further up, to 'o'.
  EXPECT_EQ(CloudEventsSubject(deleted), "o/p");
}

TEST(IAMv2EventsTest, SecretsNeverReachEventData) {
  namespace v2 = ::zolvane::platform::iam::v2;
  v2::IdentityProvider idp;
  ASSERT_TRUE(pb::TextFormat::ParseFromString(
      "uid: 'o/i' name: 'n' default_role: 'r' create_time { seconds: 1 } "
      "oidc { issuer: 'iss' client_id: 'cid' client_secret: 'hush' additional_scopes: ['a', 'b'] pkce_enabled: true "
      "token_endpoint_auth_method: TOKEN_ENDPOINT_AUTH_METHOD_CLIENT_SECRET_POST } scim { enabled: true etag: 'e' }",
      &idp));
  Redacted r = CloudEventsRedact(idp);
  // Fatal, because the next line dereferences the copy.
  ASSERT_EQ(r.kind, Redaction::kCopy);
  // The copy has the same concrete type as the message it was made from, which makes the downcast
  // valid.
  const auto& copy = static_cast<const v2::IdentityProvider&>(*r.copy);
  // Only the secret is blanked inside oidc; its neighbours, down to the repeated scopes, must come
  // through.
  EXPECT_EQ(copy.oidc().client_secret(), "");
  EXPECT_EQ(copy.oidc().client_id(), "cid");
  EXPECT_EQ(copy.oidc().additional_scopes_size(), 2);
  EXPECT_TRUE(copy.oidc().pkce_enabled());
  // Not a secret, but left out of event data all the same.
  EXPECT_FALSE(copy.has_create_time());
  EXPECT_EQ(copy.scim().etag(), "e");
  // Redaction works on a copy, so the caller's message still holds its secret afterwards.
  EXPECT_EQ(idp.oidc().client_secret(), "hush");

  v2::RegenerateScimTokenResponse token;
  token.set_token("t0k");
  token.set_identity_provider_uid("o/i");
  token.mutable_requested_overlap()->set_seconds(60);
  Redacted t = CloudEventsRedact(token);
  ASSERT_EQ(t.kind, Redaction::kCopy);
  const auto& tcopy = static_cast<const v2::RegenerateScimTokenResponse&>(*t.copy);
  EXPECT_EQ(tcopy.token(), "");
  // The token is dropped, but the nested duration beside it is kept.
  EXPECT_EQ(tcopy.requested_overlap().seconds(), 60);
  EXPECT_TRUE(CloudEventsAsync(*token.GetDescriptor()));
  EXPECT_FALSE(CloudEventsAsync(*idp.GetDescriptor()));

  ::zolvane::platform::iam::v2beta1::GroupInvite invite;
  invite.set_uid("o/inv");
  invite.set_code("join-me");
  invite.set_email("a@b");
  Redacted i = CloudEventsRedact(invite);
  ASSERT_EQ(i.kind, Redaction::kCopy);
  // The debug string prints only fields that are set, so this one comparison shows that both the
  // code and the email are gone.
  EXPECT_EQ(i.copy->ShortDebugString(), "uid: \"o/inv\"");

  // A deleted association offers nothing as event data.
  ::zolvane::platform::iam::v2::DeleteAccountAssociationRequest gone;
  gone.set_uid("o/f");
  EXPECT_EQ(CloudEventsRedact(gone).kind, Redaction::kNothing);
}

}  // namespace
}  // namespace zolva::platform::cloudevents
