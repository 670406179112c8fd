// The APK reader unpacks packages the user was handed: any bytes unpack or
// fail cleanly, within the caps, and whatever is written is a plain file or
// folder inside the extraction folder; the listed archives lie inside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "extracted_tree.h"
#include "fuzz_check.h"
#include "libraries/verify/apk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string apk = zolva::fuzz::WorkDir("apk") + "/in.apk", target = zolva::fuzz::WorkDir("apk") + "/out";
  std::ofstream(apk, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  std::filesystem::create_directories(target);
  zolva::analyzer::ApkUnpackOptions opts;
  opts.byteCap = 16 << 20;
  opts.maxEntries = 1000;
  zolva::analyzer::ApkContents got;
  (void)zolva::analyzer::UnpackApk(apk, target, opts, got);
  zolva::fuzz::RequirePlainTree(target);
  for (const std::string& f : got.nestedArchives) {
    zolva::fuzz::Require(f.rfind(target + "/", 0) == 0, "every listed archive lies inside the target");
  }
  std::error_code ec;
  std::filesystem::remove_all(target, ec);
  return 0;
}
