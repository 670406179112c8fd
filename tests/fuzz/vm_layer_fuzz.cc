// VM layers from a registry: any bytes decode (gzip, then tar) or fail
// cleanly, and what reaches the output never exceeds the byte cap.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "images/vm_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace vm = zolva::images::vm;
  zolva::oci::ReaderPtr layer = zolva::oci::StringReader(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out;
  vm::ExtractOptions o;
  o.output = "-";  // the entries' data only: nothing touches the file system
  o.out = &out;
  o.maxEntries = 64;
  o.maxBytes = 1 << 20;
  (void)vm::ExtractLayer(*layer, o);
  zolva::fuzz::Require(out.str().size() <= static_cast<size_t>(o.maxBytes), "output stays within the byte cap");
  return 0;
}
