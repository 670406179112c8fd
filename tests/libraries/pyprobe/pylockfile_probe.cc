// pylockfile-probe: drives the Python lockfile codecs from the command line.
//   list FILE               packages as JSON lines
//   roundtrip FILE          what Marshal writes after a parse without edits
//   update FILE EDITS.json  the file after the edits; the edit report on stderr
// EDITS.json: [{"name": ..., "version": ..., "replace": bool,
//              "files": [{"filename", "hash", "url", "size", "registry_url"}]}]
#include <cstdio>
#include <iostream>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "libraries/pylockfile/model.h"

namespace {

namespace py = zolva::pylockfile;

// Status 2 means the command line was wrong; fail() returns 1 when the work itself went wrong.
// Both write to stderr, so stdout carries nothing but a command's result.
int usage() {
  std::cerr << "usage: pylockfile-probe list FILE | roundtrip FILE | update FILE EDITS.json\n";
  return 2;
}

int fail(const std::string& message) {
  std::cerr << "pylockfile-probe: " << message << "\n";
  return 1;
}

nlohmann::ordered_json packageJSON(const py::PyPackage& p) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const py::PyFile& f : p.Files) {
    files.push_back({{"filename", f.Filename}, {"hash", f.Hash}, {"url", f.URL}});
  }
  return {{"name", p.Name}, {"version", p.Version}, {"files", files}};
}

// A missing key gives the default, so an edit without "files" yields an empty list. A value of the
// wrong type, such as a size written as a string, makes value() throw; the catch turns that into
// an error that update() reports with the path.
zolva::Result<std::vector<py::PyFile>> filesOf(const nlohmann::json& edit) {
  std::vector<py::PyFile> out;
  try {
    for (const auto& f : edit.value("files", nlohmann::json::array())) {
      out.push_back(py::PyFile{f.value("filename", ""), f.value("hash", ""), f.value("url", ""),
                               f.value("size", int64_t{0}), f.value("registry_url", "")});
    }
  } catch (const std::exception& e) {
    return zolva::NewError(e.what());
  }
  return out;
}

int update(py::Handler& handler, const std::string& edits_path) {
  auto text = zolva::files::ReadFile(edits_path, zolva::files::Confinement::OwnTemporary());
  if (!text.ok()) return fail(text.error().Message());
  // With exceptions off, bad JSON yields a discarded value, which is not an array, so the next
  // check covers both cases.
  nlohmann::json edits = nlohmann::json::parse(*text, nullptr, false);
  if (!edits.is_array()) return fail(edits_path + ": not a JSON array of edits");
  // Null for a handler without this interface; the edit's own "replace" then decides. A handler
  // whose ReplaceOnly() is true overrides a false or absent "replace".
  auto* replace_only = dynamic_cast<py::ReplaceOnlyHandler*>(&handler);
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  for (const auto& edit : edits) {
    if (!edit.is_object()) return fail(edits_path + ": an edit is not an object");
    auto files = filesOf(edit);
    if (!files.ok()) return fail(edits_path + ": " + files.error().Message());
    bool replace = (replace_only && replace_only->ReplaceOnly()) || edit.value("replace", false);
    std::string name = edit.value("name", ""), version = edit.value("version", "");
    bool changed = handler.UpdateHashes(name, version, *files, replace);
    results.push_back({{"name", name}, {"version", version}, {"changed", changed}});
  }
  // Marshal runs once, after the last edit, so a bad edit further down the list ends the command
  // with nothing on stdout.
  auto out = handler.Marshal();
  if (!out.ok()) return fail(out.error().Message());
  // Written by length and with no newline added, so stdout is byte for byte what Marshal returned.
  std::fwrite(out->data(), 1, out->size(), stdout);
  const py::MarshalReport& report = handler.Report();
  nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
  for (const py::SkippedEdit& s : report.Skipped) {
    skipped.push_back({{"name", s.Package}, {"version", s.Version}, {"reason", s.Reason}});
  }
  nlohmann::ordered_json summary = {{"updates", results},
                                    {"recorded", report.Recorded},
                                    {"applied", report.Applied},
                                    {"skipped", skipped}};
  std::cerr << summary.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string command = argv[1], path = argv[2];
  // argc counts the program name. "update FILE" gives true != false and "list FILE X" gives false
  // != true, so both are refused. An argc of 5 with list passes the first test (false != false),
  // which is why the upper bound is checked as well.
  if ((command == "update") != (argc == 4) || argc > 4) return usage();
  auto data = zolva::files::ReadFile(path, zolva::files::Confinement::OwnTemporary());
  if (!data.ok()) return fail(data.error().Message());
  auto handler = py::DetectFormat(path, *data);
  if (!handler.ok()) return fail(handler.error().Message());
  py::Handler& h = **handler;
  if (auto st = h.Parse(*data); !st.ok()) return fail(st.error().Message());
  if (command == "list") {
    for (const py::PyPackage& p : h.Packages()) std::cout << packageJSON(p).dump() << "\n";
    return 0;
  }
  if (command == "roundtrip") {
    auto out = h.Marshal();
    if (!out.ok()) return fail(out.error().Message());
    std::fwrite(out->data(), 1, out->size(), stdout);
    return 0;
  }
  if (command == "update") return update(h, argv[3]);
  // An unknown command gets here after the file was read and parsed, so with an unreadable file it
  // ends in 1, not 2.
  return usage();
}
