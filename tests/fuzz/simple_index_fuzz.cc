// A simple-index page from a registry: the HTML tokenizer and the page
// reader take any bytes without a crash, and every file they report has a
// hash and a URL without fragment; its name is read for the package and
// version it belongs to (a local build's wheel too), and a version's normal
// form is its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/html_tokenizer.h"
#include "libraries/pylockfile/file_names.h"
#include "libraries/pylockfile/wheel_match.h"
#include "libraries/pyregistry/simple.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  zolva::html::Tokenizer tokens(page);
  zolva::html::Token t;
  size_t count = 0;
  while (tokens.Next(&t))
    if (++count > size + 1) std::abort();  // every token consumes input
  (void)zolva::html::UnescapeString(page, size % 2 == 0);
  (void)zolva::pyregistry::CheckHTMLPage(page.substr(0, size % 64), page);
  auto files = zolva::pyregistry::ParseSimpleHTML(page, "https://idx.example/simple/pkg/");
  if (files.ok()) {
    for (const auto& f : *files) {
      if (f.Hash.find(':') == std::string::npos || f.URL.find('#') != std::string::npos) std::abort();
      (void)zolva::pylockfile::FileOfVersion(f.Filename, "demo-pkg", "1.0rc1");
      (void)zolva::pylockfile::IsLocalBuildWheel(f.Filename, "demo-pkg", "1.0rc1");
    }
  }
  if (auto normal = zolva::pylockfile::NormalizePyPIVersion(page)) {
    auto again = zolva::pylockfile::NormalizePyPIVersion(*normal);
    if (!again || *again != *normal) std::abort();
  }
  return 0;
}
