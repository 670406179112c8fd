/*
 * Checks how group ids become readable paths, using a fake groups client that answers from a table
 * or fails with a set status. fetchAncestorNames walks from a group up to its root and fills a
 * NameMap, which resolveGroupPath and addGroupPath then read, so the fetch has to come first. The
 * fake records each id it is asked for, and the tests use that record to prove caching and where a
 * walk stops. Whether a failed read ends the walk depends on the status and on whether the caller
 * passes a list for unread groups.
 */
#include "images/grouppath.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include "frame/zolverr.h"
#include "platform/call.h"

namespace zolva::images {
namespace {

namespace facade = platform::facade;

// An id is a chain of segments joined by slashes, so kFolder is a child of kOrg and cutting its
// last segment gives the parent. kLost is a root that no table holds.
const std::string kOrg(40, 'a');
const std::string kFolder = kOrg + "/00000000000000f1";
const std::string kLost(40, 'b');

// GetGroup from a fixed table; NotFound for the rest, or a scripted failure.
class tableGroups : public facade::GroupsClient {
 public:
  std::map<std::string, std::string> names;
  // Any value but OK overrides the whole table, even for ids that have a name.
  grpc::StatusCode failure = grpc::StatusCode::OK;
  std::vector<std::string> asked;

  Result<facade::Group> GetGroup(const Context&, const std::string& uidp) override {
    // Recorded before any outcome is decided, so failed lookups count as asked too.
    asked.push_back(uidp);
    if (failure != grpc::StatusCode::OK) return platform::CallError(grpc::Status(failure, "boom"));
    auto it = names.find(uidp);
    if (it == names.end()) return platform::CallError(grpc::Status(grpc::StatusCode::NOT_FOUND, "no group"));
    return facade::Group{.ID = uidp, .Name = it->second};
  }
  Result<facade::Eligibility> CheckEligibility(const Context&) override { return NewError("unused"); }
  Result<facade::Group> CreateGroup(const Context&, const facade::CreateGroupRequest&) override {
    return NewError("unused");
  }
  Status DeleteGroup(const Context&, const std::string&) override { return NewError("unused"); }
  Result<std::vector<facade::Group>> ListGroups(const Context&, const facade::GroupListOptions*) override {
    return NewError("unused");
  }
  Result<facade::Group> LookupGroup(const Context&) override { return NewError("unused"); }
  Status RequestGroupAccess(const Context&, const std::string&) override { return NewError("unused"); }
  Result<facade::Group> UpdateGroup(const Context&, const facade::Group&, const std::vector<std::string>&) override {
    return NewError("unused");
  }
};

TEST(GroupPath, NamesAreFetchedOnceAndUnknownGroupsKeepTheirLastSegment) {
  tableGroups groups;
  // The folder name carries a terminal colour sequence, which must be gone from the stored name.
  groups.names = {{kOrg, "acme"}, {kFolder, "dev\x1b[31m"}};
  NameMap names;
  ASSERT_TRUE(fetchAncestorNames(Context::Background(), groups, kFolder, names).ok());
  // kOrg was stored while walking up from kFolder, so this call adds nothing to asked.
  ASSERT_TRUE(fetchAncestorNames(Context::Background(), groups, kOrg, names).ok());
  EXPECT_EQ(groups.asked, (std::vector<std::string>{kFolder, kOrg}));
  EXPECT_EQ(names[kFolder], "dev") << "a name is cleaned before anything shows it";
  ASSERT_TRUE(fetchAncestorNames(Context::Background(), groups, kLost, names).ok());
  // kLost has a single segment, so its last segment is the whole id.
  EXPECT_EQ(names[kLost], kLost);

  EXPECT_EQ(resolveGroupPath(kFolder, names), "acme/dev");
  EXPECT_EQ(resolveGroupPath(kLost, names), kLost);

  std::unique_ptr<pathtree::Tree> tree = pathtree::New();
  tree->Mode = pathtree::kModeValue;
  ASSERT_TRUE(addGroupPath(*tree, kFolder, "reg.example", names).ok());
  ASSERT_TRUE(addGroupPath(*tree, kOrg, "reg.example", names).ok()) << "an existing node is relabelled";
  EXPECT_EQ(tree->String().str(), "[reg.example/acme]\n└ [dev]\n");
}

// A group whose name cannot be read, whatever the status, stands as its last
// segment with the failure handed back; only an interrupt ends the walk.
TEST(GroupPath, AGroupWhoseNameCannotBeReadKeepsItsSegmentAndOnlyAnInterruptEndsTheWalk) {
  for (grpc::StatusCode code : {grpc::StatusCode::PERMISSION_DENIED, grpc::StatusCode::UNAVAILABLE}) {
    tableGroups groups;
    groups.failure = code;
    NameMap names;
    UnreadGroups unread;
    // Passing &unread is what turns these failures into entries in the list and lets the walk go
    // on to kOrg.
    ASSERT_TRUE(fetchAncestorNames(Context::Background(), groups, kFolder, names, &unread).ok()) << code;
    EXPECT_EQ(groups.asked, (std::vector<std::string>{kFolder, kOrg})) << "every ancestor is asked";
    EXPECT_EQ(names[kFolder], "00000000000000f1");
    EXPECT_EQ(names[kOrg], kOrg);
    ASSERT_EQ(unread.size(), 2u);
    EXPECT_TRUE(unread.at(kFolder).Message().ends_with("desc = boom")) << unread.at(kFolder).Message();
  }

  tableGroups groups;
  groups.failure = grpc::StatusCode::CANCELLED;
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  NameMap names;
  UnreadGroups unread;
  // The list is passed here as well, yet the cancelled call still fails the walk. The fake ignores
  // its context, so the first group is asked before the walk stops.
  Status s = fetchAncestorNames(ctx, groups, kFolder, names, &unread);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(groups.asked.size(), 1u) << "an interrupt ends the walk at the group it was at";
}

// A path looked up to find one thing by name takes no stand-in for a group
// it may not read: the failure is the lookup's.
TEST(GroupPath, WithoutAListOfUnreadGroupsAFailureOtherThanNotFoundStopsTheWalk) {
  tableGroups groups;
  groups.failure = grpc::StatusCode::PERMISSION_DENIED;
  NameMap names;
  Status s = fetchAncestorNames(Context::Background(), groups, kFolder, names);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "[PermissionDenied] boom");
  EXPECT_EQ(groups.asked.size(), 1u);
}

TEST(GroupPath, RegistryHostAndParent) {
  // The scheme is cut off, but a port stays because it is part of the host.
  EXPECT_EQ(RegistryHost("https://reg.example"), "reg.example");
  EXPECT_EQ(RegistryHost("reg.example:5000"), "reg.example:5000");
  EXPECT_EQ(RegistryHost(""), "");
  EXPECT_EQ(ParentID(kFolder), kOrg);
  // A root group has "/" as its parent, not an empty string.
  EXPECT_EQ(ParentID(kOrg), "/");
}

}  // namespace
}  // namespace zolva::images
