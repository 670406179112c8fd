// RFC 4180 rows for every CSV a command prints: a field holding the
// separator, a double quote, a line break or leading white space is quoted,
// with its quotes doubled; rows end with a line feed.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace zolva::csv {

// One field as it is written.
std::string Field(std::string_view value);
// The fields joined by "," and a line feed.
std::string Row(const std::vector<std::string>& fields);

class Writer {
 public:
  explicit Writer(std::ostream& out) : out_(out) {}
  void Write(const std::vector<std::string>& fields);

 private:
  std::ostream& out_;
};

}  // namespace zolva::csv
