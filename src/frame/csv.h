// RFC 4180 rows for every CSV a command prints: a field holding the
// separator, a double quote, a line break or leading white space is quoted,
// with its quotes doubled; rows end with a line feed. CSV has no escape for
// a control, so a field is cleaned first (style::SanitizeKeepingTabs:
// controls and invisible marks dropped, tabs kept, line feeds kept and
// quoted): no CSV the program prints can act on the terminal it reaches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/printable.h"

namespace zolva::csv {

// One field as it is written.
std::string Field(std::string_view value);
// The fields joined by "," and a line feed.
std::string Row(const std::vector<std::string>& fields);

class Writer {
 public:
  explicit Writer(printable::Writer out) : out_(out) {}
  void Write(const std::vector<std::string>& fields);

 private:
  printable::Writer out_;
};

}  // namespace zolva::csv
