// One owner-only folder per run for the provenance bundles the verifier
// reads from disk: a folder per package would cost a directory made and
// removed for every entry of a large lockfile.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::analyzer {

class BundleScratch {
 public:
  BundleScratch() = default;
  // Removes the folder and whatever is still in it.
  ~BundleScratch();
  BundleScratch(const BundleScratch&) = delete;
  BundleScratch& operator=(const BundleScratch&) = delete;

  // A new file holding `data`, in the folder made on first need; the
  // caller removes it with Remove.
  zolva::Result<std::string> Write(std::string_view data);
  static void Remove(const std::string& path);

 private:
  zolva::Result<std::string> folder();

  std::mutex mu_;
  std::string dir_;
  std::atomic<uint64_t> next_{0};
};

}  // namespace zolva::analyzer
