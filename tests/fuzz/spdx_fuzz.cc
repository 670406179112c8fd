// SBOM documents and in-toto statements come from image registries: any
// bytes read or fail cleanly, as a document and as a statement, each under
// a small memory budget that it holds to, in time linear in its text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "images/spdx/spdx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zolva::fuzz::RequireWithinBudget(text, "reading SPDX document: the JSON text", [&] {
    zolva::Result<zolva::spdx::Document> doc = zolva::spdx::ParseDocument(text);
    return doc.ok() ? zolva::Error() : doc.error();
  });
  zolva::fuzz::RequireWithinBudget(text, "reading in-toto statement: the JSON text", [&] {
    zolva::Result<zolva::spdx::Statement> st = zolva::spdx::ParseStatement(text);
    return st.ok() ? zolva::Error() : st.error();
  });
  return 0;
}
