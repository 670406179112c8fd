// A fresh owner-only folder in the system's temporary folder, removed with
// all it holds when the guard goes: where a child runs that must find no
// checkout, and no configuration of one, around it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::files {

class ScratchDir {
 public:
  // "mkdir TMP/PREFIXXXXXXX: why" when none can be made.
  static Result<ScratchDir> Make(std::string_view prefix);
  ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir();
  const std::string& path() const { return path_; }

 private:
  explicit ScratchDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace zolva::files
