// discover-probe scan DIR: each reference with its positions and stage
// flags as one JSON line; problems on standard error as "problem: TEXT".
#include <cstdio>
#include <string>

#include "base/json.h"
#include "images/discover/scan.h"

namespace {

// Returns 2, which lets a caller tell a wrong command line from a failed open or scan, which exits
// with 1.
int usage() {
  std::fputs("usage: discover-probe scan DIR\n", stderr);
  return 2;
}

// The ordered JSON type prints keys in the order written here; plain nlohmann::json would sort
// them by name.
nlohmann::ordered_json refJSON(const zolva::discover::Ref& r) {
  return {{"image", r.Image},
          {"file", r.File},
          {"line", r.Line},
          {"source_lines", r.SourceLines},
          {"source_lines_incomplete", r.SourceLinesIncomplete},
          {"column", r.SourceColumn},
          {"stage", r.Stage},
          {"uses_app_version", r.UsesAppVersion},
          {"installs_packages", r.InstallsPackages},
          {"runs_commands", r.RunsCommands},
          {"cmd_without_entrypoint", r.CmdWithoutEntrypoint}};
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] and argv[2] exist by the time they are read.
  if (argc != 3 || std::string(argv[1]) != "scan") return usage();
  auto tree = zolva::images::tree::Tree::Open(argv[2]);
  if (!tree.ok()) {
    std::fprintf(stderr, "error: %s\n", tree.error().Message().c_str());
    return 1;
  }
  auto scan = zolva::discover::Scan(*tree);
  if (!scan.ok()) {
    std::fprintf(stderr, "error: %s\n", scan.error().Message().c_str());
    return 1;
  }
  std::string out;
  // Indent -1 keeps each object on one line. The replace handler swaps invalid UTF-8 for U+FFFD,
  // where the default handler would throw.
  for (const auto& r : scan->Refs) out += refJSON(r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Problems do not change the exit status: a scan that completes returns 0 however many it lists.
  for (const auto& p : scan->Problems) std::fprintf(stderr, "problem: %s\n", p.Message().c_str());
  std::fprintf(stderr, "files: %d\n", scan->Files);
  return 0;
}
