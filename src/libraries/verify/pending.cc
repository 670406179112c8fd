// The analyses by kind that this build of the engine does not carry yet:
// each refuses its inputs by name, so a user learns what is missing rather
// than meeting a wrong figure.
#include "libraries/verify/analyzer.h"

namespace zolva::analyzer {

namespace {

Analysis notBuilt(std::string_view kind) {
  return {std::nullopt, Errorf("{} inputs are not analysed by this build of zolva", kind)};
}

}  // namespace

Analysis Analyzer::analyzeApk(const Context&, const std::string&) { return notBuilt("APK package"); }

}  // namespace zolva::analyzer
