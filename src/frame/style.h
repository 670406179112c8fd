// The signal styles of human messages (warning, failure, pass). Colour comes
// with the styles layer; until it is installed these render the text as is.
#pragma once

#include <functional>
#include <string>

namespace zolva::style {

using Styler = std::function<std::string(const std::string&)>;

struct Signals {
  Styler pass, warn, fail;
};

// The process-wide signal styles; the styles layer replaces them at start-up.
Signals& CurrentSignals();

std::string Pass(const std::string& text);
std::string Warn(const std::string& text);
std::string Fail(const std::string& text);

}  // namespace zolva::style
