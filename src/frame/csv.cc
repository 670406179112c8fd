#include "frame/csv.h"

#include <ostream>

#include "base/sanitize.h"

namespace zolva::csv {

namespace {

bool needsQuotes(std::string_view value) {
  if (value.empty()) return false;
  // A lone \. ends a block in some readers (PostgreSQL's COPY).
  if (value == "\\.") return true;
  if (value.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return value.front() == ' ' || value.front() == '\t';
}

}  // namespace

std::string Field(std::string_view given) {
  const std::string value = style::SanitizeKeepingTabs(given);
  if (!needsQuotes(value)) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string Row(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += Field(fields[i]);
  }
  line += '\n';
  return line;
}

// A row's fields are cleaned as Field cleans them.
void Writer::Write(const std::vector<std::string>& fields) { printable::DataStream(out_) << Row(fields); }

}  // namespace zolva::csv
