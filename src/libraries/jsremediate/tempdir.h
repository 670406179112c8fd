// A private (0700) folder for one isolated manager run, in the user's own
// folder for them (files::PrivateTempRoot), so that no file another user
// left in a shared temporary folder is found above it; the owner removes
// it with everything in it on every way out.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::jsremediate {

class TempDir {
 public:
  // A fresh folder named `prefix` and six random characters.
  static Result<TempDir> Make(const std::string& prefix);

  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&&) = delete;
  // Removes what Remove was not called for; its failure is then lost.
  ~TempDir();

  const std::string& path() const { return path_; }
  // A new file `name` directly in the folder, mode 0600.
  Status WriteFile(std::string_view name, std::string_view data) const;
  Status Remove();
  // Gives the folder up to the caller, who removes it.
  std::string Release() {
    std::string p = std::move(path_);
    path_.clear();
    return p;
  }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace zolva::jsremediate
