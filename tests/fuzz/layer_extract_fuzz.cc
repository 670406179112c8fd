// Image layers come from any registry or saved image: any tar stream
// extracts or fails cleanly, within the caps, and leaves only plain files
// and folders inside the layer folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "extracted_tree.h"
#include "libraries/verify/layer_extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string target = zolva::fuzz::WorkDir("layer") + "/layer";
  std::filesystem::create_directories(target);
  int64_t left = 16 << 20;
  zolva::analyzer::LayerStreamOptions opts;
  opts.limits.maxEntries = 1000;
  opts.limits.charge = [&](int64_t n) { return (left -= n) >= 0; };
  zolva::oci::ReaderPtr in = zolva::oci::StringReader(std::string(reinterpret_cast<const char*>(data), size));
  (void)zolva::analyzer::ExtractLayerStream(zolva::Context::Background(), *in, target, opts);
  zolva::fuzz::RequirePlainTree(target);
  std::error_code ec;
  std::filesystem::remove_all(target, ec);
  return 0;
}
