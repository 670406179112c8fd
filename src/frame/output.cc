/*
 * Keeps the output format names, finds the format a command runs with and refuses one it cannot
 * print. The global flag fills Global().Output, and FormatOf prefers a command's own flag when
 * that was registered through OwnFormatFlag and set. RefuseOtherFormats must run before
 * CheckPrintable: it leaves the accepted names and the refusal as string annotations on the
 * command, which CheckPrintable reads back. A command without them passes unchecked.
 */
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

// Accepts "", which the list holds, but not "text" or "yaml", which only AcceptedNames adds.
bool IsFormat(std::string_view name) {
  const auto& f = Formats();
  return std::find(f.begin(), f.end(), name) != f.end();
}

const std::vector<std::string>& AcceptedNames() {
  // Beside the list, the names that commands of their own read from the
  // global flag: "yaml" (the protobuf listings, libraries verify) and
  // "text" (libraries update-hashes, verify).
  static const std::vector<std::string> names = [] {
    // A copy, so the sorting below leaves the order of Formats() alone.
    std::vector<std::string> all = Formats();
    all.insert(all.end(), {"text", "yaml"});
    std::erase(all, "");
    std::sort(all.begin(), all.end());
    return all;
  }();
  return names;
}

Status CheckFormat(std::string_view name) {
  const auto& names = AcceptedNames();
  // The empty name needs its own test because AcceptedNames drops it.
  if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return OkStatus();
  return zolverr::New(Error(), zolverr::kCodeConfig,
                      fmt::format("unknown output format {}; the formats are {}", gotext::Quote(name),
                                  gotext::Join(names, ", ")));
}

void OutputOptions::AddPersistentFlags(cli::Command& root) {
  root.PersistentFlags().StringVar(&Output, "output", "o", "",
                                   "Output format. One of: [" + gotext::Join(AcceptedNames(), ", ") + "]");
}

std::string OutputOptions::Use(std::vector<std::string> names) {
  if (names.empty() || (names.size() == 1 && names[0].empty())) return "";
  std::sort(names.begin(), names.end());
  // Sorting puts "" first, so looking at the front is enough to drop it: {"json", "", "csv"} gives
  // "[--output=csv|json]".
  if (names.front().empty()) names.erase(names.begin());
  return "[--output=" + gotext::Join(names, "|") + "]";
}

OutputOptions& Global() {
  static OutputOptions o;
  return o;
}

namespace {

constexpr char kOwnFormatAnnotation[] = "zolva_own_output_format";
constexpr char kPrintsAnnotation[] = "zolva_prints";
// How a command words its refusal of another format.
constexpr char kRefusalWording[] = "zolva_refusal_wording";
constexpr char kRefusalQuoted[] = "zolva_refusal_quoted";
constexpr char kRefusalCode[] = "zolva_refusal_code";

// The formats RefuseOtherFormats named for `cmd` (empty when it named none).
std::vector<std::string> printedFormats(const cli::Command& cmd) {
  auto it = cmd.annotations.find(kPrintsAnnotation);
  if (it == cmd.annotations.end()) return {};
  return gotext::Split(it->second, ",");
}

}  // namespace

cli::Flag& OwnFormatFlag(cli::FlagSet& flags, std::string* target, std::string def, std::string usage) {
  cli::Flag& flag = flags.StringVar(target, "output", "o", std::move(def), std::move(usage));
  // The mark by which FormatOf tells this flag from an ordinary one also called "output".
  flag.annotations[kOwnFormatAnnotation] = {"true"};
  return flag;
}

std::string FormatOf(cli::Command& cmd) {
  const cli::Flag* own = cmd.Flags().Lookup("output");
  // An own flag left at its default does not count, so the global value is returned then, not
  // `def`.
  if (own && own->changed && own->annotations.count(kOwnFormatAnnotation)) return own->value->String();
  return Global().Output;
}

bool ReservesStderr(std::string_view format) { return format == "json"; }

void RefuseOtherFormats(cli::Command& cmd, const std::vector<std::string>& names, Refusal refusal) {
  // The names are split at commas again later, so none may contain one. All four keys are written
  // together, which lets CheckPrintable use at() on the other three once it has found this one.
  cmd.annotations[kPrintsAnnotation] = gotext::Join(names, ",");
  cmd.annotations[kRefusalWording] = refusal.wording;
  cmd.annotations[kRefusalQuoted] = refusal.quoted ? "true" : "false";
  cmd.annotations[kRefusalCode] = std::to_string(refusal.code);
}

Status CheckPrintable(cli::Command& cmd) {
  std::vector<std::string> names = printedFormats(cmd);
  if (names.empty()) return OkStatus();
  const std::string format = FormatOf(cmd);
  if (format.empty() || std::find(names.begin(), names.end(), format) != names.end()) return OkStatus();
  const bool quoted = cmd.annotations.at(kRefusalQuoted) == "true";
  // The wording is known only at run time, so a bad placeholder in it throws here instead of
  // failing to compile. The default wording with "tree" gives: format option "tree" is not
  // implemented.
  const std::string message =
      fmt::format(fmt::runtime(cmd.annotations.at(kRefusalWording)), quoted ? gotext::Quote(format) : format);
  const std::string& code = cmd.annotations.at(kRefusalCode);
  if (code == "0") return NewError(message);
  return zolverr::New(Error(), static_cast<zolverr::ErrorCode>(std::stoul(code)), message);
}

}  // namespace zolva::output
