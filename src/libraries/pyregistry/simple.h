// The reader of a simple-index page (PEP 503): its anchors with a hash
// fragment, as files with absolute download URLs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::pyregistry {

struct SimpleFile {
  std::string Filename;
  std::string Hash;  // "sha256:<hex>", from the URL fragment
  std::string URL;   // absolute, without fragment
  int64_t Size = 0;
  friend bool operator==(const SimpleFile&, const SimpleFile&) = default;
};

// The files of a page in page order; `pageURL` (may be empty) resolves
// relative links.
Result<std::vector<SimpleFile>> ParseSimpleHTML(std::string_view page, std::string_view pageURL);

// Refuses a 200 answer that is no HTML page: one whose Content-Type
// (`contentType`, as sent) or whose first byte says JSON. Read as HTML it
// would list no file, and the package would pass for one the index lacks.
Status CheckHTMLPage(std::string_view contentType, std::string_view page);

}  // namespace zolva::pyregistry
