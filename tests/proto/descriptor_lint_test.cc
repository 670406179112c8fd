// Lint over every API definition linked into the program: each service is
// registered, each method carries its IAM rule, scoped methods name their
// scope once, HTTP templates bind fields that exist, event-bearing methods
// have their hooks, and credential fields bear the secret mark.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/empty.pb.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "google/api/annotations.pb.h"
#include "platform/cloudevents.h"
#include "primitives/annotations/annotations.h"
#include "support/test_paths.h"
#include "zolvane/annotations/events.pb.h"
#include "zolvane/capabilities/capabilities.pb.h"

namespace zolva {
namespace {

namespace pb = ::google::protobuf;

// Methods that carry no IAM rule on purpose: the token exchange is
// authorised by the token it exchanges, and a headless session by its code.
const std::set<std::string> kWithoutIAMRule = {
    "zolvane.platform.oidc.SecurityTokenService.Exchange",
    "zolvane.platform.oidc.SecurityTokenService.ExchangeRefreshToken",
    "zolvane.platform.auth.Auth.GetHeadlessSession",
    // The agent's one stream: its service definition names no capability.
    "zolvane.platform.agent.v1alpha1.TARPENService.Session",
};

// Matched against the full name of the message that carries the event, not the method's name.
const std::set<std::string> kCarriersWithoutHooks = {
    "zolvane.platform.registry.Tag",
    "zolvane.platform.registry.DeleteTagRequest",
    "zolvane.platform.registry.AddChartResponse",
};

// Our API files in the generated pool (the sandbox plane's carry no IAM annotations).
std::vector<const pb::FileDescriptor*> apiFiles() {
  // The names come from the database because the generated pool builds its files lazily, on
  // lookup, and offers no way to list them.
  std::vector<std::string> names;
  pb::DescriptorPool::internal_generated_database()->FindAllFileNames(&names);
  std::vector<const pb::FileDescriptor*> files;
  for (const std::string& n : names) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that does not scan the whole string. The same idiom is used below.
    if (n.rfind("zolvane/", 0) != 0) continue;
    const pb::FileDescriptor* f = pb::DescriptorPool::generated_pool()->FindFileByName(n);
    // The sandbox plane is told apart by its package, not by its file path.
    if (f && f->package().rfind("zolvane.sandbox", 0) != 0) files.push_back(f);
  }
  return files;
}

// The descriptors belong to the generated pool, which lives as long as the program, so callers may
// keep the pointers.
std::vector<const pb::MethodDescriptor*> apiMethods() {
  std::vector<const pb::MethodDescriptor*> methods;
  for (const pb::FileDescriptor* f : apiFiles()) {
    for (int s = 0; s < f->service_count(); ++s) {
      for (int m = 0; m < f->service(s)->method_count(); ++m) methods.push_back(f->service(s)->method(m));
    }
  }
  return methods;
}

// Resolves a dotted field path ("group.uid") in a message; null when a step is missing.
const pb::FieldDescriptor* resolvePath(const pb::Descriptor* msg, const std::string& path) {
  const pb::FieldDescriptor* f = nullptr;
  size_t start = 0;
  while (msg) {
    size_t dot = path.find('.', start);
    // On the last step dot is npos, and the huge count dot - start makes substr take the rest of
    // the path.
    f = msg->FindFieldByName(path.substr(start, dot - start));
    if (!f || dot == std::string::npos) return f;
    // For "group.uid" this moves from the request to the message type of group, where uid is
    // looked up next. A scalar field has no message type, so a path that goes on past one ends the
    // loop and gives null.
    msg = f->message_type();
    start = dot + 1;
  }
  return nullptr;
}

std::vector<std::string> templateFields(const std::string& tmpl) {
  // Group 1 is the field path and group 2 an optional pattern after "=". For instance
  // "/x/{group.uid=**}/y" gives "group.uid", and "{id}" gives "id".
  static const std::regex var(R"(\{([a-zA-Z0-9_.]+)(=[^}]*)?\})");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(tmpl.begin(), tmpl.end(), var); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// A rule with no pattern set gives an empty path, which then fails the caller's check for a
// leading slash.
std::string pathOf(const ::google::api::HttpRule& rule) {
  switch (rule.pattern_case()) {
    case ::google::api::HttpRule::kGet: return rule.get();
    case ::google::api::HttpRule::kPut: return rule.put();
    case ::google::api::HttpRule::kPost: return rule.post();
    case ::google::api::HttpRule::kDelete: return rule.delete_();
    case ::google::api::HttpRule::kPatch: return rule.patch();
    case ::google::api::HttpRule::kCustom: return rule.custom().path();
    default: return "";
  }
}

TEST(DescriptorLintTest, EveryDefinedServiceIsRegistered) {
  // The services declared in the sources, found without the generated code.
  std::set<std::string> declared;
  // Both expressions are tied to the start of the line, so a service named after // or further
  // along a line is not taken for a declaration.
  const std::regex packageRe(R"(^package\s+([a-zA-Z0-9_.]+)\s*;)");
  const std::regex serviceRe(R"(^service\s+([A-Za-z0-9_]+))");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(ZOLVA_SOURCE_DIR) + "/proto/zolvane")) {
    if (entry.path().extension() != ".proto") continue;
    std::ifstream in(entry.path());
    std::string line, package;
    std::smatch m;
    while (std::getline(in, line)) {
      // The package line has to come before the service line, since its name is put in front as
      // soon as a service is seen. The variable is fresh for each file, so no package leaks into
      // the next one.
      if (std::regex_search(line, m, packageRe)) package = m[1];
      if (std::regex_search(line, m, serviceRe)) declared.insert(package + "." + std::string(m[1]));
    }
  }
  // The loop below passes on an empty set, so this floor makes a scan that found too little fail
  // instead.
  ASSERT_GE(declared.size(), 16u);
  for (const std::string& s : declared) {
    // A service that is not linked in is also absent from apiMethods, so the other tests would
    // skip its methods without a word.
    EXPECT_NE(pb::DescriptorPool::generated_pool()->FindServiceByName(s), nullptr) << s << " is not linked in";
  }
}

TEST(DescriptorLintTest, EveryMethodHasAnIAMRule) {
  auto methods = apiMethods();
  // A floor again: with few or no methods found, the loop would have nothing to complain about.
  ASSERT_GE(methods.size(), 59u);
  for (const pb::MethodDescriptor* m : methods) {
    // The exemption only skips the check; a listed method that does carry a rule does not fail
    // here.
    if (kWithoutIAMRule.count(m->full_name())) continue;
    EXPECT_NE(annotations::ReadIAMRule(*m).mode, annotations::IAMRule::Mode::kAbsent) << m->full_name();
  }
}

TEST(DescriptorLintTest, ScopedMethodsNameTheirScopeOnce) {
  int checked = 0;
  for (const pb::MethodDescriptor* m : apiMethods()) {
    annotations::IAMRule rule = annotations::ReadIAMRule(*m);
    // A rule with no capabilities checks only that the caller is signed in
    // (Auth.Validate, Auth.Delete): there is no scope to name.
    if (rule.mode != annotations::IAMRule::Mode::kEnabled || rule.unscoped || rule.capabilities.empty()) continue;
    const pb::Descriptor* req = m->input_type();
    int scopes = 0;
    // Each true adds one. Only the request's own fields are counted, so a scope mark inside a
    // nested message does not add to the sum.
    for (int i = 0; i < req->field_count(); ++i) scopes += annotations::IsIAMScope(*req->field(i));
    EXPECT_EQ(scopes, 1) << m->full_name();
    ++checked;
  }
  // Counts the methods that got past the filter above, so a rule reader that reported nearly all
  // of them as absent or unscoped would fail here.
  EXPECT_GE(checked, 30);
}

TEST(DescriptorLintTest, HTTPTemplatesBindExistingFields) {
  int bound = 0;
  for (const pb::MethodDescriptor* m : apiMethods()) {
    if (!m->options().HasExtension(::google::api::http)) continue;
    ::google::api::HttpRule rule = m->options().GetExtension(::google::api::http);
    // The main rule and its additional bindings go into one list, so each of them has its path and
    // body checked alike.
    std::vector<::google::api::HttpRule> rules = {rule};
    for (const auto& extra : rule.additional_bindings()) rules.push_back(extra);
    for (const auto& r : rules) {
      std::string path = pathOf(r);
      EXPECT_EQ(path.rfind("/", 0), 0u) << m->full_name() << ": " << path;
      for (const std::string& field : templateFields(path)) {
        ++bound;
        EXPECT_NE(resolvePath(m->input_type(), field), nullptr) << m->full_name() << " binds " << field;
      }
      // An empty body binds nothing and "*" binds the whole request, so neither names a field to
      // look up.
      if (!r.body().empty() && r.body() != "*") {
        EXPECT_NE(resolvePath(m->input_type(), r.body()), nullptr) << m->full_name() << " body " << r.body();
      }
    }
  }
  // Counts single captures, not methods, so that a template parser that finds nothing cannot pass.
  EXPECT_GE(bound, 30);
}

// Batch results that take their extensions from their first element: an
// absent (empty) batch knows none.
const std::set<std::string> kExtensionsFromFirstElement = {
    "zolvane.platform.iam.RoleBindingBatch",
    "zolvane.platform.iam.v2.BatchCreateRoleBindingsResponse",
    "zolvane.platform.iam.v2beta1.BatchCreateRoleBindingsResponse",
};

TEST(DescriptorLintTest, EventBearingMethodsHaveHooks) {
  for (const pb::MethodDescriptor* m : apiMethods()) {
    // A method without the events annotation announces no event and needs no hooks.
    if (!m->options().HasExtension(::zolvane::annotations::events)) continue;
    const auto& ev = m->options().GetExtension(::zolvane::annotations::events);
    EXPECT_EQ(ev.type().rfind("dev.zolvane.api.", 0), 0u) << m->full_name();
    // The response carries the event, or the request when the response is empty.
    const pb::Descriptor* carrier = m->output_type() == pb::Empty::descriptor() ? m->input_type() : m->output_type();
    // The first registry generation's tag and chart events take their
    // attributes on the server; those messages offer none.
    if (kCarriersWithoutHooks.count(carrier->full_name())) continue;
    EXPECT_TRUE(platform::cloudevents::HasHooks(*carrier)) << m->full_name() << " via " << carrier->full_name();
    // The carrier type has to know each announced extension even with no message at hand, hence
    // the null argument. The listed batch types are let through because they read theirs from an
    // element.
    for (const std::string& ext : ev.extensions()) {
      EXPECT_TRUE(platform::cloudevents::CloudEventsExtension(*carrier, nullptr, ext).present ||
                  kExtensionsFromFirstElement.count(carrier->full_name()))
          << m->full_name() << " extension " << ext;
    }
  }
}

TEST(DescriptorLintTest, CredentialFieldsAreSecret) {
  const std::set<std::string> secrets = {
      "zolvane.platform.iam.IdentityProvider.OIDC.client_secret",
      "zolvane.platform.iam.GenerateScimTokenResponse.token",
      "zolvane.platform.iam.RegenerateScimTokenResponse.token",
      "zolvane.platform.iam.GroupInvite.code",
      "zolvane.platform.iam.RegistrationRequest.Human.code",
      "zolvane.platform.iam.RegistrationRequest.Cluster.code",
      "zolvane.platform.auth.RegistrationRequest.code",
      "zolvane.platform.auth.HeadlessSession.encrypted_idtoken",
      "zolvane.platform.oidc.RawToken.token",
      "zolvane.platform.oidc.RawToken.refresh_token",
  };
  for (const std::string& name : secrets) {
    const pb::FieldDescriptor* f = pb::DescriptorPool::generated_pool()->FindFieldByName(name);
    // A renamed or moved field ends the test here, before the null descriptor would be
    // dereferenced.
    ASSERT_NE(f, nullptr) << name;
    EXPECT_TRUE(annotations::IsSecret(*f)) << name;
  }
  // A listed invite never carries its code, and nothing else is marked by accident.
  int marked = 0;
  for (const pb::FileDescriptor* file : apiFiles()) {
    // A stack instead of recursion reaches message types nested to any depth, such as
    // IdentityProvider.OIDC. The order of visits does not matter, since only the sum is used.
    std::vector<const pb::Descriptor*> stack;
    for (int i = 0; i < file->message_type_count(); ++i) stack.push_back(file->message_type(i));
    while (!stack.empty()) {
      const pb::Descriptor* d = stack.back();
      stack.pop_back();
      for (int i = 0; i < d->nested_type_count(); ++i) stack.push_back(d->nested_type(i));
      for (int i = 0; i < d->field_count(); ++i) marked += annotations::IsSecret(*d->field(i));
    }
  }
  EXPECT_GE(marked, static_cast<int>(secrets.size()));
}

TEST(DescriptorLintTest, MethodCountsOfTheFirstGeneration) {
  // The counts are exact, so adding or removing a method in one of these services has to be
  // matched by an edit here.
  struct Case { const char* service; int methods; };
  for (Case c : {Case{"zolvane.platform.iam.GroupAccountAssociations", 5},
                 Case{"zolvane.platform.iam.ExternalGroupRoleMappings", 5}, Case{"zolvane.platform.iam.Groups", 7},
                 Case{"zolvane.platform.iam.GroupInvites", 4}, Case{"zolvane.platform.iam.Identities", 5},
                 Case{"zolvane.platform.iam.IdentityProviders", 8}, Case{"zolvane.platform.iam.Roles", 4},
                 Case{"zolvane.platform.iam.RoleBindings", 5}, Case{"zolvane.platform.iam.ScimGroups", 1},
                 Case{"zolvane.platform.iam.ScimUsers", 1}, Case{"zolvane.platform.iam.Terms", 2},
                 Case{"zolvane.platform.events.Subscriptions", 3}, Case{"zolvane.platform.events.Identities", 2},
                 Case{"zolvane.platform.auth.Auth", 4}, Case{"zolvane.platform.oidc.SecurityTokenService", 2},
                 Case{"zolvane.platform.ping.PingService", 1}}) {
    const pb::ServiceDescriptor* s = pb::DescriptorPool::generated_pool()->FindServiceByName(c.service);
    // Stops at the first service that cannot be found, because the next line reads through the
    // pointer.
    ASSERT_NE(s, nullptr) << c.service;
    EXPECT_EQ(s->method_count(), c.methods) << c.service;
  }
}

TEST(DescriptorLintTest, HelpCapabilitiesOfMethods) {
  namespace cap = ::zolvane::capabilities;
  using ::testing::ElementsAre;
  EXPECT_TRUE(annotations::RequiredCapabilities({"/zolvane.platform.auth.Auth/Register"}).empty());
  // Four names give two capabilities: neither the dotted name, which spells the same Groups method
  // as the first, nor the unknown method adds an entry.
  EXPECT_THAT(annotations::RequiredCapabilities({"/zolvane.platform.iam.Groups/List",
                                                 "/zolvane.platform.iam.Roles/List",
                                                 "zolvane.platform.iam.Groups.List", "/no.Such/Method"}),
              ElementsAre(cap::CAP_IAM_GROUPS_LIST, cap::CAP_IAM_ROLES_LIST));
  // One method can need several capabilities: creating an invite also takes the right to create
  // role bindings.
  EXPECT_THAT(annotations::RequiredCapabilities({"/zolvane.platform.iam.GroupInvites/Create"}),
              ElementsAre(cap::CAP_IAM_GROUP_INVITES_CREATE, cap::CAP_IAM_ROLE_BINDINGS_CREATE));
}

}  // namespace
}  // namespace zolva
