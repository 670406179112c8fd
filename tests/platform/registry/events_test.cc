// The event subject and "group" of the registry's event-bearing messages.
#include <gtest/gtest.h>

#include "platform/cloudevents.h"
#include "zolvane/platform/registry/v1/registry.platform.pb.h"
#include "zolvane/platform/registry/v1/registry_entitlements.platform.pb.h"
#include "zolvane/platform/registry/v2/repos.pb.h"
#include "zolvane/platform/registry/v2/tags.pb.h"
#include "zolvane/platform/registry/v2beta1/overlay_bindings.pb.h"
#include "zolvane/platform/registry/v2beta1/overlays.pb.h"
#include "zolvane/platform/registry/v2beta1/repos.pb.h"
#include "zolvane/platform/registry/v2beta1/tags.pb.h"

namespace zolva::platform {
namespace {

namespace v1 = ::zolvane::platform::registry;
namespace v2 = ::zolvane::platform::registry::v2;
namespace v2beta1 = ::zolvane::platform::registry::v2beta1;

// Fills each registry message type with an id and checks the event group and subject derived from
// it. withId picks the setter at compile time, trying uid, then parent, then id, so a message that
// has both uid and parent is filled through uid. Three tables pair ids with the group they should
// yield, and expectGroups runs one table against one type; the first test decides which table
// applies to which type. The second test covers two types that have no event hooks.
template <class M>
M withId(const std::string& id) {
  M m;
  // The branches not taken are discarded during instantiation, so a message needs only one of the
  // three setters. A type with none of them fails to compile at set_id.
  if constexpr (requires { m.set_uid(id); }) {
    m.set_uid(id);
  } else if constexpr (requires { m.set_parent(id); }) {
    m.set_parent(id);
  } else {
    m.set_id(id);
  }
  return m;
}

// The id serves twice: as the input the group is derived from, and unchanged as the expected
// subject.
struct Case {
  std::string id;
  std::string group;
};

// Repositories belong to their holder: the parent path, "/" at the root.
const std::vector<Case> kParentCases = {
    {"org", "/"}, {"org/folder/repo", "org/folder"}, {"org/repo/", "org/repo"},
    {"org//folder///repo", "org/folder"}, {"", "/"}, {"/repo", "/"},
};
// Tags, overlays and bindings belong to the organization at the root.
const std::vector<Case> kRootCases = {
    {"org/folder/repo/tag", "org"}, {"org", "org"}, {"", ""}, {"org/b", "org"},
};
// Entitlement answers name their group outright, even when it is empty.
const std::vector<Case> kOwnCases = {{"org", "org"}, {"", ""}, {"org/f", "org/f"}};

// M appears in no parameter and cannot be deduced, so callers must name the message type.
template <class M>
void expectGroups(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    M m = withId<M>(c.id);
    auto ext = cloudevents::CloudEventsExtension(m, "group");
    // Presence is checked apart from the value, since an empty expected group would also match an
    // attribute that is absent.
    EXPECT_TRUE(ext.present) << M::descriptor()->full_name() << " " << c.id;
    EXPECT_EQ(ext.value, c.group) << M::descriptor()->full_name() << " " << c.id;
    // The subject is the id as given: "org//folder///repo" keeps its repeated slashes here
    // although its group is reduced to "org/folder".
    EXPECT_EQ(cloudevents::CloudEventsSubject(m), c.id);
    // The attribute name must match exactly: other case, a longer or shorter name and an empty one
    // all count as absent.
    for (const char* other : {"Group", "groups", "grou", ""}) {
      EXPECT_FALSE(cloudevents::CloudEventsExtension(m, other).present) << other;
    }
  }
  // With a descriptor but no message the subject is empty rather than an error.
  EXPECT_EQ(cloudevents::CloudEventsSubject(*M::descriptor(), nullptr), "");
}

TEST(RegistryEventsTest, GroupsAndSubjects) {
  expectGroups<v1::Repo>(kParentCases);
  expectGroups<v1::DeleteRepoRequest>(kParentCases);
  expectGroups<v2::Repo>(kParentCases);
  expectGroups<v2::DeleteRepoRequest>(kParentCases);
  expectGroups<v2::RepoReadme>(kParentCases);
  expectGroups<v2beta1::Repo>(kParentCases);
  expectGroups<v2beta1::DeleteRepoRequest>(kParentCases);
  expectGroups<v2beta1::RepoReadme>(kParentCases);
  // These take the first segment, so "org/folder/repo/tag" gives "org". An empty id gives an empty
  // group here, where the parent rule above gives "/".
  expectGroups<v2::Tag>(kRootCases);
  expectGroups<v2::DeleteTagRequest>(kRootCases);
  expectGroups<v2beta1::Tag>(kRootCases);
  expectGroups<v2beta1::DeleteTagRequest>(kRootCases);
  expectGroups<v2beta1::Overlay>(kRootCases);
  expectGroups<v2beta1::DeleteOverlayRequest>(kRootCases);
  expectGroups<v2beta1::OverlayBinding>(kRootCases);
  expectGroups<v2beta1::DeleteOverlayBindingRequest>(kRootCases);
  // Here "org/f" stays "org/f": the value is neither cut to its parent nor to its root.
  expectGroups<v1::AddEntitlementImagesResponse>(kOwnCases);
  expectGroups<v1::RemoveEntitlementImagesResponse>(kOwnCases);
  expectGroups<v1::SwapEntitlementImagesResponse>(kOwnCases);
}

TEST(RegistryEventsTest, FirstGenerationTagsCarryNoAttributes) {
  // Asked of the descriptor, so no message has to be built.
  EXPECT_FALSE(cloudevents::HasHooks(*v1::Tag::descriptor()));
  EXPECT_FALSE(cloudevents::HasHooks(*v1::DeleteTagRequest::descriptor()));
}

}  // namespace
}  // namespace zolva::platform
