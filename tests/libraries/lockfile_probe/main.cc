// lockfile-probe list FILE | roundtrip FILE | update FILE EDITS.json
#include <cstdio>
#include <string>

#include "base/files.h"
#include "probe.h"

namespace {

int usage() {
  // Exit status 2 marks wrong usage; a failed operation gives 1.
  std::fputs("usage: lockfile-probe list FILE | roundtrip FILE | update FILE EDITS.json\n", stderr);
  return 2;
}

int fail(const zolva::Error& e) {
  std::fprintf(stderr, "lockfile-probe: %s\n", e.Message().c_str());
  return 1;
}

// Writes by length and adds no newline, so zero bytes survive and a roundtrip can be compared byte
// for byte.
int emit(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zolva;
  if (argc < 3) return usage();
  std::string cmd = argv[1], path = argv[2];
  // The file is read before the command is looked at, so an unknown command with an unreadable
  // file exits with 1, not 2.
  auto data = files::ReadFile(path, files::Confinement::OwnTemporary());
  if (!data.ok()) return fail(data.error());
  // The argument count must match exactly; `list FILE extra` falls through to the usage text.
  if (cmd == "list" && argc == 3) {
    std::vector<std::string> notes;
    auto out = lockfileprobe::RunList(path, *data, &notes);
    if (!out.ok()) return fail(out.error());
    // Notes go to stderr, which leaves only JSON lines on stdout.
    for (const auto& note : notes) std::fprintf(stderr, "lockfile-probe: %s\n", note.c_str());
    return emit(*out);
  }
  if (cmd == "roundtrip" && argc == 3) {
    auto out = lockfileprobe::RunRoundtrip(path, *data);
    return out.ok() ? emit(*out) : fail(out.error());
  }
  if (cmd == "update" && argc == 4) {
    auto edits = files::ReadFile(argv[3], files::Confinement::OwnTemporary());
    if (!edits.ok()) return fail(edits.error());
    auto out = lockfileprobe::RunUpdate(path, *data, *edits);
    if (!out.ok()) return fail(out.error());
    for (const auto& note : out->notes) std::fprintf(stderr, "lockfile-probe: %s\n", note.c_str());
    return emit(out->output);
  }
  return usage();
}
