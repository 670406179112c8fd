// The four report formats behind New.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "libraries/report/formatter.h"

namespace zolva::formatter {

// A whole report, a failed write its error. A data format keeps its own
// rules (JSON terminal-safe, YAML escaped by its emitter, CSV cleaned field
// by field) and goes as it stands; the text report is the program's own
// text, its values cleaned as they went in and its colours its own.
Status writeData(const printable::Writer& out, std::string_view text);
Status writeStyled(const printable::Writer& out, const style::Trusted& text);

// The lines of a record's text, each cleaned to one line, empty ones left
// out: the analysers join a detail and the package's coordinates, and the
// credential chain its providers' failures, with line breaks.
std::vector<std::string> cleanLines(std::string_view text);

struct JSONFormatter : Formatter {
  bool verbose = false, detailed = false;
  Status Format(printable::Writer out, const std::string& name, const analyzer::Result& result) override;
  Status FormatMultiple(printable::Writer out, const analyzer::NamedResults& results) override;
};

struct YAMLFormatter : Formatter {
  bool verbose = false, detailed = false;
  Status Format(printable::Writer out, const std::string& name, const analyzer::Result& result) override;
  Status FormatMultiple(printable::Writer out, const analyzer::NamedResults& results) override;
};

struct CSVFormatter : Formatter {
  bool verbose = false, detailed = false;
  Status Format(printable::Writer out, const std::string& name, const analyzer::Result& result) override;
  Status FormatMultiple(printable::Writer out, const analyzer::NamedResults& results) override;
};

struct TextFormatter : Formatter {
  bool verbose = false, useColor = false, detailed = false;
  Status Format(printable::Writer out, const std::string& name, const analyzer::Result& result) override;
  Status FormatMultiple(printable::Writer out, const analyzer::NamedResults& results) override;
};

}  // namespace zolva::formatter
