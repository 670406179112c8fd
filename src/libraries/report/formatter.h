// The reports of `libraries verify`: one result, or a summary over several
// results in command-line order, as text, JSON, YAML or CSV.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "base/printable.h"
#include "base/result.h"
#include "libraries/verify/coverage.h"
#include "libraries/verify/records.h"

namespace zolva::formatter {

class Formatter {
 public:
  virtual ~Formatter() = default;
  // The report of one input, named by the text the user typed.
  virtual Status Format(printable::Writer out, const std::string& name, const analyzer::Result& result) = 0;
  // The report of several inputs.
  virtual Status FormatMultiple(printable::Writer out, const analyzer::NamedResults& results) = 0;
};

// "csv", "json" and "yaml" give their formats; any other name the text
// report. `useColor` reaches only the text report.
std::unique_ptr<Formatter> New(std::string_view format, bool verbose, bool useColor, bool detailed);

}  // namespace zolva::formatter
