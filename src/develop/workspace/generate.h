// The packed tree an environment generation sends: the directory's files
// (git's listing in a checkout, a walk elsewhere) without git metadata and
// the usual build and dependency folders, as a tar held in memory and
// refused past 32 MiB.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "develop/session/git.h"
#include "develop/tree/tar_stream.h"

namespace zolva::develop {

inline constexpr size_t kGenerationLimit = 33554432;

// The growing buffer of the tar, refusing any write that would take it
// past its limit before it grows.
class capBuffer {
 public:
  explicit capBuffer(size_t limit) : limit_(limit) {}
  Status Write(std::string_view data);
  const std::string& Bytes() const { return buf_; }
  tree::Sink sink() {
    return [this](std::string_view d) { return Write(d); };
  }

 private:
  size_t limit_;
  std::string buf_;
};

bool skippedDirName(std::string_view name);

Result<std::vector<std::string>> generateFiles(const Context& ctx, const tree::Root& root, const develop::Git& git,
                                               const Ref& ref);
Status tarFile(tree::TarWriter& w, const tree::Root& root, const std::string& name);
// The packed directory; a plain folder that is the home folder or holds
// it is refused.
Result<std::string> tarTreeWithoutGit(const Context& ctx, const develop::Git& git, const Ref& ref,
                                      size_t limit = kGenerationLimit);

}  // namespace zolva::develop
