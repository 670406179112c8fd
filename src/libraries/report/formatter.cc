/*
 * Picks a report format by name and holds the helpers the formats share. The JSON, YAML and text
 * formatters build their whole report in memory and then make one call to writeData or
 * writeStyled, so a failed write comes back as a single error Status.
 */
#include "libraries/report/formatter.h"

#include "base/gotext.h"
#include "base/sanitize.h"
#include "libraries/report/formatters.h"

namespace zolva::formatter {

// Splitting comes before cleaning, so each line break still separates two entries. Blankness is
// judged on the cleaned text: "a\n \nb" gives "a" and "b".
std::vector<std::string> cleanLines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : gotext::Split(text, "\n")) {
    std::string cleaned = style::SanitizeStripNewlines(line);
    if (!gotext::TrimSpace(cleaned).empty()) out.push_back(std::move(cleaned));
  }
  return out;
}

Status writeData(const printable::Writer& out, std::string_view text) {
  std::ostream& data = printable::DataStream(out);
  data.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flushed before the test, since a buffered write may only fail here.
  data.flush();
  if (!data) return NewError("writing the report failed");
  return OkStatus();
}

Status writeStyled(const printable::Writer& out, const style::Trusted& text) {
  out << text << std::flush;
  if (!out) return NewError("writing the report failed");
  return OkStatus();
}

std::unique_ptr<Formatter> New(std::string_view format, bool verbose, bool useColor, bool detailed) {
  if (format == "csv") {
    auto f = std::make_unique<CSVFormatter>();
    f->verbose = verbose;
    f->detailed = detailed;
    return f;
  }
  if (format == "json") {
    auto f = std::make_unique<JSONFormatter>();
    f->verbose = verbose;
    f->detailed = detailed;
    return f;
  }
  if (format == "yaml") {
    auto f = std::make_unique<YAMLFormatter>();
    f->verbose = verbose;
    f->detailed = detailed;
    return f;
  }
  auto f = std::make_unique<TextFormatter>();
  f->verbose = verbose;
  f->useColor = useColor;
  f->detailed = detailed;
  return f;
}

}  // namespace zolva::formatter
