// An in-process ReposClient over a fixed list of repositories: GetRepo by
// identifier (NotFound otherwise) and ListRepos with the name and UIDP
// filters applied; the listings it was asked for are kept.
#pragma once

#include <grpcpp/support/status.h>

#include <string>
#include <vector>

#include "platform/call.h"
#include "platform/facade/repos.h"

namespace zolva::fake {

// Answers lookups and listings from the public repos vector, in the order the test stored them,
// and appends the options of each ListRepos call to listed. Neither vector is locked, so calls and
// the test's own access must not overlap. The operations that create, update, delete or list the
// catalog return an error.
class FakeRepos : public platform::facade::ReposClient {
 public:
  using Repo = platform::facade::Repo;
  std::vector<Repo> repos;
  std::vector<platform::facade::RepoListOptions> listed;

  Result<Repo> GetRepo(const Context&, const std::string& id) override {
    for (const Repo& r : repos)
      if (r.ID == id) return r;
    return platform::CallError(grpc::Status(grpc::StatusCode::NOT_FOUND, "no repo instance found"));
  }
  Result<std::vector<Repo>> ListRepos(const Context&, const platform::facade::RepoListOptions* o) override {
    // Null options are stored as a default value, so listed grows by one on every call.
    listed.push_back(o ? *o : platform::facade::RepoListOptions{});
    std::vector<Repo> out;
    for (const Repo& r : repos) {
      if (o && !o->Name.empty() && r.Name != o->Name) continue;
      // rfind with position 0 is a prefix test. The added slash keeps "ab/1" out when ChildrenOf
      // is "a".
      if (o && o->UIDP && !o->UIDP->ChildrenOf.empty() && r.ID.rfind(o->UIDP->ChildrenOf + "/", 0) != 0) continue;
      out.push_back(r);
    }
    return out;
  }
  Result<Repo> CreateRepo(const Context&, const platform::facade::CreateRepoRequest*) override {
    return NewError("unused");
  }
  Result<Repo> UpdateRepo(const Context&, const Repo&, const std::vector<std::string>&) override {
    return NewError("unused");
  }
  Status DeleteRepo(const Context&, const std::string&) override { return NewError("unused"); }
  Result<platform::facade::CatalogPage> ListCatalogImages(const Context&,
                                                          const platform::facade::CatalogListOptions*) override {
    return NewError("unused");
  }
};

}  // namespace zolva::fake
