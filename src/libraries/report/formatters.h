// The four report formats behind New.
#pragma once

#include <ostream>
#include <string_view>

#include "libraries/report/formatter.h"

namespace zolva::formatter {

// Writes a whole report; a failed write is the report's error.
Status writeReport(std::ostream& out, std::string_view text);

struct JSONFormatter : Formatter {
  bool verbose = false, detailed = false;
  Status Format(std::ostream& out, const std::string& name, const analyzer::Result& result) override;
  Status FormatMultiple(std::ostream& out, const analyzer::NamedResults& results) override;
};

struct YAMLFormatter : Formatter {
  bool verbose = false, detailed = false;
  Status Format(std::ostream& out, const std::string& name, const analyzer::Result& result) override;
  Status FormatMultiple(std::ostream& out, const analyzer::NamedResults& results) override;
};

struct CSVFormatter : Formatter {
  bool verbose = false, detailed = false;
  Status Format(std::ostream& out, const std::string& name, const analyzer::Result& result) override;
  Status FormatMultiple(std::ostream& out, const analyzer::NamedResults& results) override;
};

struct TextFormatter : Formatter {
  bool verbose = false, useColor = false, detailed = false;
  Status Format(std::ostream& out, const std::string& name, const analyzer::Result& result) override;
  Status FormatMultiple(std::ostream& out, const analyzer::NamedResults& results) override;
};

}  // namespace zolva::formatter
