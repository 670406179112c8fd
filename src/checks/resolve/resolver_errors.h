// The resolver's two errors a command tells apart: no Run has the id, and
// the platform made no Run for a commit or pull request.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"

namespace zolva::resolve {

// No Run has the id or id prefix among the newest Runs looked at.
class noRunError : public ErrorNode {
 public:
  noRunError(std::string msg, bool hexID) : msg_(std::move(msg)), hexID_(hexID) {}
  std::string Message() const override;
  bool hexID() const { return hexID_; }

 private:
  std::string msg_;
  bool hexID_;
};

// The platform made no Run for a commit or pull request.
class noPlatformVerdictError : public ErrorNode {
 public:
  noPlatformVerdictError(std::string parent, std::string revision, std::string pullRequest, bool byCommit = false)
      : parent_(std::move(parent)), revision_(std::move(revision)), pullRequest_(std::move(pullRequest)),
        byCommit_(byCommit) {}
  std::string Message() const override;
  const std::string& parent() const { return parent_; }
  const std::string& revision() const { return revision_; }
  const std::string& pullRequest() const { return pullRequest_; }
  // The lookup was by commit (a directory or a SHA).
  bool byCommit() const { return byCommit_; }

 private:
  std::string parent_, revision_, pullRequest_;
  bool byCommit_;
};

}  // namespace zolva::resolve
