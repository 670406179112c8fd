// The zip extractor reads archives the user was handed: any bytes extract
// or fail cleanly, and whatever is written is a plain file inside the
// target directory with no set-id or group/other write bit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "extracted_tree.h"
#include "fuzz_check.h"
#include "libraries/verify/extractor.h"

namespace {

namespace fs = std::filesystem;
using zolva::fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string zip = zolva::fuzz::WorkDir("zip") + "/in.zip", target = zolva::fuzz::WorkDir("zip") + "/out";
  std::ofstream(zip, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  auto e = zolva::extractor::NewExtractor({zolva::extractor::WithMaxEntries(1000),
                                           zolva::extractor::WithMaxTotalBytes(16 << 20),
                                           zolva::extractor::WithLog([](const std::string&) {})});
  auto got = e.ExtractZipFile(zip, target);
  zolva::fuzz::RequirePlainTree(target);
  std::error_code ec;
  for (const auto& f : got.files) {
    Require(f.FullPath.rfind(target + "/", 0) == 0, "every file lies inside the target");
  }
  zolva::extractor::CleanupExtractedFiles(got.files);
  fs::remove_all(target, ec);
  return 0;
}
