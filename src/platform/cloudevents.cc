#include "platform/cloudevents.h"

#include <set>
#include <unordered_map>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "base/gopath.h"

namespace zolva::platform::cloudevents {

namespace {

namespace pb = ::google::protobuf;

// How an extension value follows from a field holding a UIDP.
enum class Rule {
  kOwn,     // the value itself
  kParent,  // its parent path; "/" for a root-level or empty value
  kRoot,    // its first segment
};

struct ExtensionRule {
  std::string_view name;
  Rule rule;
  std::string_view field;
  // When set, `field` is read from the first element of this list, and the
  // extension is absent while the list is empty.
  std::string_view first_of = {};
};

struct Hooks {
  std::vector<ExtensionRule> extensions;
  // The subject's field; empty for a subject that is always empty.
  std::string_view subject;
  // When set, the subject joins `subject` of every element of this list with ",".
  std::string_view subject_list = {};
  Redaction redaction = Redaction::kNotOffered;
  // The field paths a redacted copy keeps ("oidc.issuer" keeps one field of
  // the nested message).
  std::vector<std::string_view> keep = {};
  bool async = false;
  // When set, the subject is `subject` of the first element of this list
  // under `subject_rule`, and empty while the list is empty.
  std::string_view subject_first_of = {};
  Rule subject_rule = Rule::kOwn;
};

void addResourceGenerationRows(std::unordered_map<std::string, Hooks>& m, const std::string& pkg, bool beta);

const std::unordered_map<std::string, Hooks>& table() {
  static const auto* t = [] {
    const ExtensionRule groupParentOfId{"group", Rule::kParent, "id"};
    const Hooks parentOfId{{groupParentOfId}, "id"};
    const std::vector<std::string_view> scimTokenKeep = {"identity_provider_id", "endpoint_url",
                                                         "expire_time", "etag"};
    std::vector<std::string_view> regenerateKeep = scimTokenKeep;
    regenerateKeep.insert(regenerateKeep.end(), {"previous_token_expire_time", "requested_overlap"});
    const Hooks parentOfUid{{{"group", Rule::kParent, "uid"}}, "uid"};
    const Hooks rootOfUid{{{"group", Rule::kRoot, "uid"}}, "uid"};
    const Hooks ownParent{{{"group", Rule::kOwn, "parent"}}, "parent"};
    const Hooks scimAnswer{{{"group", Rule::kParent, "identity_provider_id"}}, "identity_provider_id"};

    auto* m = new std::unordered_map<std::string, Hooks>{
        // Groups: a group's own events belong to the group, a deleted one's to its parent.
        {"zolvane.platform.iam.Group", {{{"group", Rule::kOwn, "id"}}, "id"}},
        {"zolvane.platform.iam.DeleteGroupRequest", parentOfId},
        {"zolvane.platform.iam.GroupInvite",
         {{groupParentOfId}, "id", {}, Redaction::kCopy, {"id", "expiration"}}},
        {"zolvane.platform.iam.DeleteGroupInviteRequest", parentOfId},
        {"zolvane.platform.events.Subscription", parentOfId},
        {"zolvane.platform.events.DeleteSubscriptionRequest",
         {{groupParentOfId}, "id", {}, Redaction::kNothing}},
        {"zolvane.platform.events.IdentityMetadata", {{}, ""}},
        {"zolvane.platform.iam.Identity", parentOfId},
        {"zolvane.platform.iam.DeleteIdentityRequest", parentOfId},
        {"zolvane.platform.iam.IdentityProvider",
         {{groupParentOfId},
          "id",
          {},
          Redaction::kCopy,
          {"id", "name", "description", "default_role", "oidc.issuer", "oidc.client_id",
           "oidc.additional_scopes", "oidc.groups_claim", "oidc.pkce_enabled",
           "oidc.token_endpoint_auth_method", "scim"}}},
        {"zolvane.platform.iam.DeleteIdentityProviderRequest", parentOfId},
        {"zolvane.platform.iam.GenerateScimTokenResponse",
         {scimAnswer.extensions, scimAnswer.subject, {}, Redaction::kCopy, scimTokenKeep, true}},
        {"zolvane.platform.iam.RegenerateScimTokenResponse",
         {scimAnswer.extensions, scimAnswer.subject, {}, Redaction::kCopy, regenerateKeep, true}},
        {"zolvane.platform.iam.RevokeScimTokenResponse", scimAnswer},
        {"zolvane.platform.iam.SetScimEnabledResponse", scimAnswer},
        {"zolvane.platform.iam.Role", parentOfId},
        {"zolvane.platform.iam.DeleteRoleRequest", parentOfId},
        {"zolvane.platform.iam.RoleBinding", parentOfId},
        {"zolvane.platform.iam.RoleBindingBatch",
         {{{"group", Rule::kParent, "id", "role_bindings"}}, "id", "role_bindings"}},
        {"zolvane.platform.iam.DeleteRoleBindingRequest", parentOfId},
        {"zolvane.platform.iam.AccountAssociations", {{{"group", Rule::kOwn, "group"}}, "group"}},
        {"zolvane.platform.iam.DeleteAccountAssociationsRequest",
         {{{"group", Rule::kOwn, "group"}}, "group", {}, Redaction::kNothing}},
        {"zolvane.platform.iam.ExternalGroupRoleMapping",
         {{{"group", Rule::kRoot, "id"}, {"identityprovider", Rule::kOwn, "identity_provider_uidp"}},
          "id"}},
        {"zolvane.platform.iam.DeleteExternalGroupRoleMappingRequest",
         {{{"group", Rule::kRoot, "id"}, {"identityprovider", Rule::kParent, "id"}},
          "id",
          {},
          Redaction::kNothing}},
        {"zolvane.platform.iam.BatchDeleteExternalGroupRoleMappingsResponse",
         {{{"group", Rule::kRoot, "parent_id"}, {"identityprovider", Rule::kOwn, "parent_id"}},
          "parent_id"}},
        {"zolvane.platform.iam.AcceptTermsResponse", {{{"group", Rule::kOwn, "group"}}, "group"}},
        // A registration's event names its group but carries no subject.
        {"zolvane.platform.auth.Session", {{{"group", Rule::kOwn, "group"}}, ""}},
        // Libraries: entitlements and marketplace subscriptions lie under their
        // group; a cache answer and a request group name their organization.
        {"zolvane.platform.libraries.Entitlement", parentOfId},
        {"zolvane.platform.libraries.DeleteEntitlementRequest", parentOfId},
        {"zolvane.platform.libraries.AWSMarketplaceSubscription", parentOfId},
        {"zolvane.platform.libraries.ZapResolutionCacheSummary", {{{"group", Rule::kOwn, "id"}}, "id"}},
        {"zolvane.platform.libraries.ResolutionCacheOptOut", {{{"group", Rule::kOwn, "id"}}, "id"}},
        {"zolvane.platform.ecosystems.Entitlement", parentOfId},
        {"zolvane.platform.ecosystems.DeleteEntitlementRequest", parentOfId},
        {"zolvane.platform.libraries.v2beta1.RequestGroup", {{{"group", Rule::kOwn, "parent_id"}}, "uid"}},
        {"zolvane.platform.libraries.v2beta1.RemoveItemsResponse", {{{"group", Rule::kOwn, "parent_id"}}, "uid"}},
        {"zolvane.platform.libraries.v2beta1.RestoreItemsResponse", {{{"group", Rule::kOwn, "parent_id"}}, "uid"}},
        {"zolvane.platform.libraries.v2beta1.DeleteRequestGroupRequest", {{{"group", Rule::kOwn, "parent"}}, "uid"}},
        {"zolvane.platform.libraries.v2beta1.DeleteSubmittedRequestGroupRequest",
         {{{"group", Rule::kOwn, "parent"}}, "uid"}},
        // Registry: a repository's events belong to its holder, a tag's,
        // an overlay's and a binding's to the organization at the root; the
        // first generation's repositories are named by id, the later ones by uid.
        {"zolvane.platform.registry.Repo", parentOfId},
        {"zolvane.platform.registry.DeleteRepoRequest", parentOfId},
        {"zolvane.platform.registry.AddEntitlementImagesResponse", ownParent},
        {"zolvane.platform.registry.RemoveEntitlementImagesResponse", ownParent},
        {"zolvane.platform.registry.SwapEntitlementImagesResponse", ownParent},
        {"zolvane.platform.registry.v2.Repo", parentOfUid},
        {"zolvane.platform.registry.v2.DeleteRepoRequest", parentOfUid},
        {"zolvane.platform.registry.v2.RepoReadme", parentOfUid},
        {"zolvane.platform.registry.v2.Tag", rootOfUid},
        {"zolvane.platform.registry.v2.DeleteTagRequest", rootOfUid},
        {"zolvane.platform.registry.v2beta1.Repo", parentOfUid},
        {"zolvane.platform.registry.v2beta1.DeleteRepoRequest", parentOfUid},
        {"zolvane.platform.registry.v2beta1.RepoReadme", parentOfUid},
        {"zolvane.platform.registry.v2beta1.Tag", rootOfUid},
        {"zolvane.platform.registry.v2beta1.DeleteTagRequest", rootOfUid},
        {"zolvane.platform.registry.v2beta1.Overlay", rootOfUid},
        {"zolvane.platform.registry.v2beta1.DeleteOverlayRequest", rootOfUid},
        {"zolvane.platform.registry.v2beta1.OverlayBinding", rootOfUid},
        {"zolvane.platform.registry.v2beta1.DeleteOverlayBindingRequest", rootOfUid},
        // Policies: policies, bindings and overrides lie directly under the
        // group they were made in.
        {"zolvane.platform.policies.v1.Policy", parentOfId},
        {"zolvane.platform.policies.v1.DeletePolicyRequest", parentOfId},
        {"zolvane.platform.policies.v1.Binding", parentOfId},
        {"zolvane.platform.policies.v1.DeleteBindingRequest", parentOfId},
        {"zolvane.platform.policies.v1.Override", parentOfId},
        {"zolvane.platform.policies.v1.DeleteOverrideRequest", parentOfId},
        // A skills entitlement lies under its organization.
        {"zolvane.platform.skills.SkillEntitlement", parentOfId},
        {"zolvane.platform.skills.DeleteSkillEntitlementRequest", parentOfId},
    };
    addResourceGenerationRows(*m, "zolvane.platform.iam.v2.", false);
    addResourceGenerationRows(*m, "zolvane.platform.iam.v2beta1.", true);
    return m;
  }();
  return *t;
}

// The resource-style IAM generations (v2 and its v2beta1 twin) share their
// hooks; v2beta1's batch-delete request also answers them.
void addResourceGenerationRows(std::unordered_map<std::string, Hooks>& m, const std::string& pkg, bool beta) {
  const ExtensionRule groupParentOfUid{"group", Rule::kParent, "uid"};
  const Hooks parentOfUid{{groupParentOfUid}, "uid"};
  const Hooks scimAnswer{{{"group", Rule::kParent, "identity_provider_uid"}}, "identity_provider_uid"};
  const std::vector<std::string_view> scimTokenKeep = {"identity_provider_uid", "endpoint_url", "expire_time", "etag"};
  std::vector<std::string_view> regenerateKeep = scimTokenKeep;
  regenerateKeep.insert(regenerateKeep.end(), {"previous_token_expire_time", "requested_overlap"});
  const Hooks batchDelete{{{"group", Rule::kRoot, "parent"}, {"identityprovider", Rule::kOwn, "parent"}}, "parent"};

  Hooks batchCreate{{{"group", Rule::kParent, "uid", "role_bindings"}}, "uid"};
  batchCreate.subject_first_of = "role_bindings";
  batchCreate.subject_rule = Rule::kParent;

  const std::vector<std::pair<const char*, Hooks>> rows = {
      // A group's own events name the group, a deleted one's its parent.
      {"Group", {{{"group", Rule::kOwn, "uid"}}, "uid"}},
      {"DeleteGroupRequest", parentOfUid},
      // A created invite is published without its code, key, e-mail or role.
      {"GroupInvite", {{groupParentOfUid}, "uid", {}, Redaction::kCopy, {"uid", "expiration_time"}}},
      {"DeleteGroupInviteRequest", parentOfUid},
      {"Identity", parentOfUid},
      {"DeleteIdentityRequest", parentOfUid},
      {"IdentityMetadata", {{}, "uid"}},
      // A provider is published without its client secret and times.
      {"IdentityProvider",
       {{groupParentOfUid},
        "uid",
        {},
        Redaction::kCopy,
        {"uid", "name", "description", "default_role", "oidc.issuer", "oidc.client_id", "oidc.additional_scopes",
         "oidc.groups_claim", "oidc.correlation_rule", "oidc.pkce_enabled", "oidc.token_endpoint_auth_method",
         "scim"}}},
      {"DeleteIdentityProviderRequest", parentOfUid},
      {"GenerateScimTokenResponse",
       {scimAnswer.extensions, scimAnswer.subject, {}, Redaction::kCopy, scimTokenKeep, true}},
      {"RegenerateScimTokenResponse",
       {scimAnswer.extensions, scimAnswer.subject, {}, Redaction::kCopy, regenerateKeep, true}},
      {"RevokeScimTokenResponse", scimAnswer},
      {"SetScimEnabledResponse", scimAnswer},
      {"Role", parentOfUid},
      {"DeleteRoleRequest", parentOfUid},
      {"RoleBinding", parentOfUid},
      {"DeleteRoleBindingRequest", parentOfUid},
      {"BatchCreateRoleBindingsResponse", batchCreate},
      // An association's uid is its group's own UIDP.
      {"AccountAssociation", {{{"group", Rule::kOwn, "uid"}}, "uid"}},
      {"DeleteAccountAssociationRequest", {{{"group", Rule::kOwn, "uid"}}, "uid", {}, Redaction::kNothing}},
      // Mappings name their organization (never a folder) and their provider.
      {"ExternalGroupRoleMapping",
       {{{"group", Rule::kRoot, "uid"}, {"identityprovider", Rule::kOwn, "identity_provider_uid"}}, "uid"}},
      {"DeleteExternalGroupRoleMappingRequest",
       {{{"group", Rule::kRoot, "uid"}, {"identityprovider", Rule::kParent, "uid"}}, "uid"}},
      {"BatchDeleteExternalGroupRoleMappingsResponse", batchDelete},
      {"AcceptTermsResponse", {{{"group", Rule::kOwn, "group"}}, "group"}},
  };
  for (const auto& [name, hooks] : rows) m.emplace(pkg + name, hooks);
  if (beta) m.emplace(pkg + "BatchDeleteExternalGroupRoleMappingsRequest", batchDelete);
}

const Hooks* hooksOf(const pb::Descriptor& type) {
  auto it = table().find(type.full_name());
  return it == table().end() ? nullptr : &it->second;
}

// A string field of a possibly absent message; "" when absent or unknown.
std::string stringField(const pb::Message* m, std::string_view name) {
  if (!m) return {};
  const pb::FieldDescriptor* f = m->GetDescriptor()->FindFieldByName(std::string(name));
  if (!f || f->is_repeated() || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_STRING) return {};
  return m->GetReflection()->GetString(*m, f);
}

// The elements of a repeated message field.
std::vector<const pb::Message*> listField(const pb::Message* m, std::string_view name) {
  std::vector<const pb::Message*> out;
  if (!m) return out;
  const pb::FieldDescriptor* f = m->GetDescriptor()->FindFieldByName(std::string(name));
  if (!f || !f->is_repeated() || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) return out;
  const pb::Reflection* r = m->GetReflection();
  for (int i = 0; i < r->FieldSize(*m, f); ++i) out.push_back(&r->GetRepeatedMessage(*m, f, i));
  return out;
}

std::string derive(Rule rule, const std::string& v) {
  switch (rule) {
    case Rule::kOwn:
      return v;
    case Rule::kRoot:
      return v.substr(0, v.find('/'));
    case Rule::kParent: {
      std::string dir = gopath::Dir(v);
      return dir == "." ? "/" : dir;
    }
  }
  return v;
}

// Clears every field of `m` that no path keeps; "a.b" keeps field b of the
// message in field a (and a itself only when the source had it).
void keepOnly(pb::Message& m, const std::vector<std::string_view>& paths) {
  std::set<std::string_view> whole;
  std::unordered_map<std::string_view, std::vector<std::string_view>> nested;
  for (std::string_view p : paths) {
    size_t dot = p.find('.');
    if (dot == std::string_view::npos) {
      whole.insert(p);
    } else {
      nested[p.substr(0, dot)].push_back(p.substr(dot + 1));
    }
  }
  const pb::Descriptor* d = m.GetDescriptor();
  const pb::Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    if (whole.count(f->name())) continue;
    auto it = nested.find(f->name());
    if (it != nested.end() && !f->is_repeated() &&
        f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && r->HasField(m, f)) {
      keepOnly(*r->MutableMessage(&m, f), it->second);
      continue;
    }
    r->ClearField(&m, f);
  }
}

}  // namespace

bool HasHooks(const pb::Descriptor& type) { return hooksOf(type) != nullptr; }

Extension CloudEventsExtension(const pb::Descriptor& type, const pb::Message* message,
                               std::string_view name) {
  const Hooks* hooks = hooksOf(type);
  if (!hooks) return {};
  for (const ExtensionRule& e : hooks->extensions) {
    if (e.name != name) continue;
    const pb::Message* source = message;
    if (!e.first_of.empty()) {
      std::vector<const pb::Message*> items = listField(message, e.first_of);
      if (items.empty()) return {};
      source = items.front();
    }
    return {derive(e.rule, stringField(source, e.field)), true};
  }
  return {};
}

Extension CloudEventsExtension(const pb::Message& message, std::string_view name) {
  return CloudEventsExtension(*message.GetDescriptor(), &message, name);
}

std::string CloudEventsSubject(const pb::Descriptor& type, const pb::Message* message) {
  const Hooks* hooks = hooksOf(type);
  if (!hooks || hooks->subject.empty()) return {};
  if (!hooks->subject_first_of.empty()) {
    std::vector<const pb::Message*> items = listField(message, hooks->subject_first_of);
    return items.empty() ? std::string() : derive(hooks->subject_rule, stringField(items.front(), hooks->subject));
  }
  if (hooks->subject_list.empty()) return stringField(message, hooks->subject);
  std::string out;
  bool first = true;
  for (const pb::Message* item : listField(message, hooks->subject_list)) {
    if (!first) out += ',';
    first = false;
    out += stringField(item, hooks->subject);
  }
  return out;
}

std::string CloudEventsSubject(const pb::Message& message) {
  return CloudEventsSubject(*message.GetDescriptor(), &message);
}

Redacted CloudEventsRedact(const pb::Message& message) {
  const Hooks* hooks = hooksOf(*message.GetDescriptor());
  if (!hooks || hooks->redaction == Redaction::kNotOffered) return {};
  if (hooks->redaction == Redaction::kNothing) return {Redaction::kNothing, nullptr};
  std::unique_ptr<pb::Message> copy(message.New());
  copy->CopyFrom(message);
  keepOnly(*copy, hooks->keep);
  copy->DiscardUnknownFields();
  return {Redaction::kCopy, std::move(copy)};
}

bool CloudEventsAsync(const pb::Descriptor& type) {
  const Hooks* hooks = hooksOf(type);
  return hooks && hooks->async;
}

}  // namespace zolva::platform::cloudevents
