#include "frame/output.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "cli/command.h"
#include "frame/zolverr.h"

namespace zolva::output {

const std::vector<std::string>& Formats() {
  static const std::vector<std::string> list{"csv",      "",     "env",   "go-template", "json", "id",
                                              "markdown", "none", "table", "terse",       "tree", "wide"};
  return list;
}

bool IsFormat(std::string_view name) {
  const auto& f = Formats();
  return std::find(f.begin(), f.end(), name) != f.end();
}

Status CheckFormat(std::string_view name) {
  // Beside the list, the names that commands of their own read from the
  // global flag: "yaml" (the protobuf listings, libraries verify) and
  // "text" (libraries update-hashes, verify).
  if (IsFormat(name) || name == "yaml" || name == "text") return OkStatus();
  std::vector<std::string> names = Formats();
  names.insert(names.end(), {"text", "yaml"});
  std::sort(names.begin(), names.end());
  names.erase(names.begin());  // the empty default sorts first
  return zolverr::New(Error(), zolverr::kCodeConfig,
                      fmt::format("unknown output format {}; the formats are {}", gotext::Quote(name),
                                  gotext::Join(names, ", ")));
}

void OutputOptions::AddPersistentFlags(cli::Command& root) {
  std::vector<std::string> names = Formats();
  std::sort(names.begin(), names.end());
  names.erase(names.begin());  // the empty default sorts first
  root.PersistentFlags().StringVar(&Output, "output", "o", "",
                                   "Output format. One of: [" + gotext::Join(names, ", ") + "]");
}

std::string OutputOptions::Use(std::vector<std::string> names) {
  if (names.empty() || (names.size() == 1 && names[0].empty())) return "";
  std::sort(names.begin(), names.end());
  if (names.front().empty()) names.erase(names.begin());
  return "[--output=" + gotext::Join(names, "|") + "]";
}

OutputOptions& Global() {
  static OutputOptions o;
  return o;
}

namespace {

constexpr char kOwnFormatAnnotation[] = "zolva_own_output_format";

}  // namespace

cli::Flag& OwnFormatFlag(cli::FlagSet& flags, std::string* target, std::string def, std::string usage) {
  cli::Flag& flag = flags.StringVar(target, "output", "o", std::move(def), std::move(usage));
  flag.annotations[kOwnFormatAnnotation] = {"true"};
  return flag;
}

std::string FormatOf(cli::Command& cmd) {
  const cli::Flag* own = cmd.Flags().Lookup("output");
  if (own && own->changed && own->annotations.count(kOwnFormatAnnotation)) return own->value->String();
  return Global().Output;
}

}  // namespace zolva::output
