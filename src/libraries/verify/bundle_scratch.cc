/*
 * Puts each bundle in its own numbered file inside one temporary folder, made by the first Write
 * and deleted by the destructor with any files left.
 */
#include "libraries/verify/bundle_scratch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "frame/tempdirs.h"
#include "libraries/ecosystems/internal.h"

namespace zolva::analyzer {

BundleScratch::~BundleScratch() {
  if (dir_.empty()) return;
  (void)tempdirs::Remove(dir_);
}

zolva::Result<std::string> BundleScratch::folder() {
  // Held over both check and creation, so parallel first writes share one folder; after a failure
  // dir_ stays empty and the next call tries again.
  std::lock_guard<std::mutex> lock(mu_);
  if (!dir_.empty()) return dir_;
  auto made = tempdirs::Make("zolva-libraries-npm-signatures-");
  if (!made.ok()) return Errorf("failed to create temporary directory: {}", made.error().Message());
  dir_ = *made;
  return dir_;
}

zolva::Result<std::string> BundleScratch::Write(std::string_view data) {
  ZOLVA_ASSIGN_OR_RETURN(std::string dir, folder());
  // The atomic counter needs no lock: two parallel writes get bundle-0.json and bundle-1.json.
  const std::string path = dir + "/bundle-" + std::to_string(next_++) + ".json";
  // On failure the caller gets no path to pass to Remove, so a partial file is deleted here.
  if (Status st = ecosystems::internal::WritePrivateFile(path, data); !st.ok()) {
    (void)files::RemoveConfined(path, files::Confinement::OwnTemporary());
    return WrapText(st.error(), "failed to write bundle file: " + st.error().Message());
  }
  return path;
}

void BundleScratch::Remove(const std::string& path) {
  (void)files::RemoveConfined(path, files::Confinement::OwnTemporary());
}

}  // namespace zolva::analyzer
