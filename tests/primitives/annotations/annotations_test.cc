/*
 * Checks that options declared on the platform's protobuf methods and fields can be read back at
 * run time. The tests look a method up by name, then hand its descriptor to the rule reader or
 * take the event extension from its options. Field marks are read from message descriptors, and
 * the option messages' own defaults from fresh instances. The expected values mirror the linked
 * proto definitions, so a change there has to be matched here.
 */
#include "primitives/annotations/annotations.h"

#include <google/protobuf/descriptor.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zolvane/annotations/events.pb.h"
#include "zolvane/annotations/mcp.pb.h"
#include "zolvane/platform/auth/v1/auth.platform.pb.h"
#include "zolvane/platform/iam/v1/group.platform.pb.h"

namespace zolva::annotations {
namespace {

namespace pb = ::google::protobuf;
namespace cap = ::zolvane::capabilities;

const pb::MethodDescriptor& method(const char* name) {
  const pb::MethodDescriptor* m = FindMethod(name);
  EXPECT_NE(m, nullptr) << name;
  return *m;
}

TEST(AnnotationsTest, IAMRules) {
  IAMRule create = ReadIAMRule(method("/zolvane.platform.iam.Groups/Create"));
  EXPECT_EQ(create.mode, IAMRule::Mode::kEnabled);
  EXPECT_THAT(create.capabilities, ::testing::ElementsAre(cap::CAP_IAM_GROUPS_CREATE));
  EXPECT_TRUE(create.unscoped);

  // The dotted descriptor name finds a method just as the "/package.Service/Method" path above
  // does.
  IAMRule lookup = ReadIAMRule(method("zolvane.platform.iam.Groups.LookupGroup"));
  EXPECT_EQ(lookup.mode, IAMRule::Mode::kEnabled);
  // An enabled rule may list no capability, so an empty list must not be taken for a missing or
  // disabled rule.
  EXPECT_TRUE(lookup.capabilities.empty());

  EXPECT_EQ(ReadIAMRule(method("/zolvane.platform.auth.Auth/Register")).mode, IAMRule::Mode::kDisabled);
  // kAbsent is kept apart from kDisabled: the method exists but yields no rule.
  EXPECT_EQ(ReadIAMRule(method("/zolvane.platform.auth.Auth/GetHeadlessSession")).mode, IAMRule::Mode::kAbsent);
  // A service without a method, or a method the service lacks, gives null.
  EXPECT_EQ(FindMethod("/zolvane.platform.iam.Groups"), nullptr);
  EXPECT_EQ(FindMethod("/zolvane.platform.iam.Groups/Nope"), nullptr);
}

TEST(AnnotationsTest, FieldMarks) {
  const pb::Descriptor* group = ::zolvane::platform::iam::Group::descriptor();
  EXPECT_TRUE(IsIAMScope(*group->FindFieldByName("id")));
  EXPECT_FALSE(IsIAMScope(*group->FindFieldByName("name")));
  const pb::Descriptor* reg = ::zolvane::platform::auth::RegistrationRequest::descriptor();
  EXPECT_TRUE(IsSecret(*reg->FindFieldByName("code")));
  EXPECT_FALSE(IsSecret(*reg->FindFieldByName("identity_id")));
}

TEST(AnnotationsTest, OptionMessagesDefaults) {
  ::zolvane::annotations::MCP mcp;
  EXPECT_FALSE(mcp.destructive());
  EXPECT_FALSE(mcp.has_destructive());
  // Setting the default value still marks the field as set, so a declared false differs from
  // silence.
  mcp.set_destructive(false);
  EXPECT_TRUE(mcp.has_destructive());
  ::zolvane::annotations::EventAttributes ev;
  EXPECT_EQ(ev.audience(), ::zolvane::annotations::EventAttributes::INTERNAL);
  EXPECT_EQ(::zolvane::annotations::EventAttributes::Audience_Name(1), "CUSTOMER");
}

TEST(AnnotationsTest, EventAttributesOfMethods) {
  const auto& meta = method("/zolvane.platform.events.Identities/UpdateMetadata");
  // Asserted first because GetExtension falls back to a default instance, whose audience is
  // INTERNAL as well.
  ASSERT_TRUE(meta.options().HasExtension(::zolvane::annotations::events));
  const auto& ev = meta.options().GetExtension(::zolvane::annotations::events);
  EXPECT_EQ(ev.type(), "dev.zolvane.api.iam.identity.metadata.updated.v1");
  EXPECT_TRUE(ev.extensions().empty());
  EXPECT_EQ(ev.audience(), ::zolvane::annotations::EventAttributes::INTERNAL);

  const auto& mappings = method("/zolvane.platform.iam.ExternalGroupRoleMappings/Create")
                             .options()
                             .GetExtension(::zolvane::annotations::events);
  EXPECT_THAT(mappings.extensions(), ::testing::ElementsAre("group", "identityprovider"));
  EXPECT_EQ(mappings.audience(), ::zolvane::annotations::EventAttributes::CUSTOMER);
}

}  // namespace
}  // namespace zolva::annotations
