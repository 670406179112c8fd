// A small typed fake of the v2 GroupsService: a fixed set of groups that
// GetGroup and ListGroups answer from, with the UIDP filters applied the way
// the platform applies them (ancestors_of includes the group itself).
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "zolvane/platform/iam/v2/groups.grpc.pb.h"

namespace zolva::fake {

// Keeps the groups in one vector sorted by uid. Add writes it and both RPC handlers read it under
// the same mutex, so a test may add groups while server threads answer. An injected failure code
// is looked at before the mutex is taken and hides the stored groups until it is set back to OK.
// ListGroups passes each group through matches, where every filter that is set must hold, while
// GetGroup compares uids only.
class FakeGroups : public ::zolvane::platform::iam::v2::GroupsService::Service {
 public:
  using GroupMsg = ::zolvane::platform::iam::v2::Group;

  void Add(const std::string& uid, const std::string& name, const std::string& description = "") {
    GroupMsg g;
    g.set_uid(uid);
    g.set_name(name);
    g.set_description(description);
    std::lock_guard<std::mutex> lock(mu_);
    groups_.push_back(g);
    // Listings come out in uid order whatever the order of the Add calls, and a parent such as "a"
    // precedes its child "a/1".
    std::sort(groups_.begin(), groups_.end(), [](const GroupMsg& a, const GroupMsg& b) { return a.uid() < b.uid(); });
  }

  // Every call fails with this code from now on (OK: answer normally).
  void FailWith(grpc::StatusCode code) { fail_ = code; }

  grpc::Status GetGroup(grpc::ServerContext*, const ::zolvane::platform::iam::v2::GetGroupRequest* req,
                        GroupMsg* resp) override {
    if (fail_ != grpc::StatusCode::OK) return grpc::Status(fail_, "fake failure");
    std::lock_guard<std::mutex> lock(mu_);
    for (const GroupMsg& g : groups_) {
      if (g.uid() == req->uid()) {
        *resp = g;
        return grpc::Status::OK;
      }
    }
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "group not found");
  }

  grpc::Status ListGroups(grpc::ServerContext*, const ::zolvane::platform::iam::v2::ListGroupsRequest* req,
                          ::zolvane::platform::iam::v2::ListGroupsResponse* resp) override {
    // Counted before the failure check, so a refused listing counts too.
    ++listCalls;
    if (fail_ != grpc::StatusCode::OK) return grpc::Status(fail_, "fake failure");
    std::lock_guard<std::mutex> lock(mu_);
    for (const GroupMsg& g : groups_) {
      if (matches(g, *req)) *resp->add_groups() = g;
    }
    return grpc::Status::OK;
  }

  std::atomic<int> listCalls{0};

 private:
  static std::string parentOf(const std::string& uid) {
    // "a/b/c" gives "a/b"; a root uid has no slash and gives the empty string.
    size_t slash = uid.rfind('/');
    return slash == std::string::npos ? "" : uid.substr(0, slash);
  }
  static bool matches(const GroupMsg& g, const ::zolvane::platform::iam::v2::ListGroupsRequest& req) {
    if (!req.name().empty() && g.name() != req.name()) return false;
    if (!req.has_uidp()) return true;
    const auto& f = req.uidp();
    if (f.in_root() && g.uid().find('/') != std::string::npos) return false;
    if (!f.children_of().empty() && parentOf(g.uid()) != f.children_of()) return false;
    if (!f.ancestors_of().empty()) {
      const std::string& of = f.ancestors_of();
      // The uid must be a prefix of the requested one that ends at a slash: for "a/bc", "a" passes
      // but "a/b" fails because "c" follows. The size comparison comes first and keeps the index
      // in range.
      bool ancestor = of == g.uid() || (of.size() > g.uid().size() && of.compare(0, g.uid().size(), g.uid()) == 0 &&
                                        of[g.uid().size()] == '/');
      if (!ancestor) return false;
    }
    return true;
  }

  std::mutex mu_;
  std::vector<GroupMsg> groups_;
  // Atomic because the handlers read it without holding mu_.
  std::atomic<grpc::StatusCode> fail_{grpc::StatusCode::OK};
};

}  // namespace zolva::fake
