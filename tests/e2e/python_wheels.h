// Wheels built here and served on a loopback index, for the tests that run
// a Python manager's own install against a rewritten lockfile: the same
// file name holds other bytes on each index, so a hash tells them apart.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/sha256.h"
#include "fake/librariesregistry/fake_registry.h"
#include "support/run_program.h"

namespace zolva::testing {

inline constexpr char kDebianPython[] = "/usr/bin/python3";

// Whether Debian's pip (python3-pip) is there to run.
inline bool HasPip() {
  ProgramOptions probe;
  probe.path = kDebianPython;
  probe.args = {"-m", "pip", "--version"};
  return std::filesystem::exists(kDebianPython) && RunProgram(probe).status == 0;
}

// pip's install of the requirements file `requirements`, each with its
// hashes, from `index` alone, into a fresh `dir`/target, as `pip install
// --require-hashes` (and `pipenv sync`) runs it.
inline ProgramResult PipInstallRequiringHashes(const std::string& dir, const std::string& requirements,
                                               const std::string& index) {
  std::filesystem::remove_all(dir + "/target");
  ProgramOptions o;
  o.path = kDebianPython;
  o.args = {"-m", "pip", "install", "--isolated", "--no-deps", "--require-hashes", "--no-cache-dir",
            "--disable-pip-version-check", "--no-input", "--target", dir + "/target", "--index-url", index,
            "-r", requirements};
  o.env = IsolatedEnv(dir + "/home");
  o.env["PATH"] = "/usr/bin:/bin";
  return RunProgram(o);
}

// A wheel of `name` whose module holds `mark`.
inline constexpr char kMakeWheel[] = R"(import base64, hashlib, sys, zipfile
name, version, mark, out = sys.argv[1:5]
dist = f"{name}-{version}.dist-info"
files = {
    f"{name}/__init__.py": f"MARK = {mark!r}\n",
    f"{dist}/METADATA": f"Metadata-Version: 2.1\nName: {name}\nVersion: {version}\n",
    f"{dist}/WHEEL": "Wheel-Version: 1.0\nGenerator: zolva-test\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
}
record = []
for path, text in files.items():
    digest = base64.urlsafe_b64encode(hashlib.sha256(text.encode()).digest()).rstrip(b"=").decode()
    record.append(f"{path},sha256={digest},{len(text.encode())}")
files[f"{dist}/RECORD"] = "\n".join(record + [f"{dist}/RECORD,,"]) + "\n"
with zipfile.ZipFile(out, "w") as z:
    for path, text in files.items():
        z.writestr(zipfile.ZipInfo(path, (2020, 1, 1, 0, 0, 0)), text)
)";

// The bytes of the wheel `name`-1.0 marked `mark`, built under `dir` as
// `file`.
inline std::string BuildWheel(const std::string& dir, const std::string& name, const std::string& mark,
                              const std::string& file) {
  std::filesystem::create_directories(dir + "/wheels");
  const std::string script = dir + "/wheels/make_wheel.py", out = dir + "/wheels/" + mark + "-" + file;
  std::ofstream(script) << kMakeWheel;
  ProgramOptions o;
  o.path = kDebianPython;
  o.args = {script, name, "1.0", mark, out};
  ProgramResult made = RunProgram(o);
  EXPECT_EQ(made.status, 0) << made.err;
  return *files::ReadFile(out, files::Confinement::OwnTemporary());
}

// Serves the wheels of `name`-1.0 on `index` below `path` (its simple page
// and their files), each file name with its mark, and returns their sha256
// digests in that order.
inline std::vector<std::string> ServeWheels(fake::LibrariesRegistry& index, const std::string& path,
                                            const std::string& dir, const std::string& name,
                                            const std::vector<std::pair<std::string, std::string>>& fileMarks) {
  std::string page;
  std::vector<std::string> digests;
  for (const auto& [file, mark] : fileMarks) {
    const std::string bytes = BuildWheel(dir, name, mark, file);
    digests.push_back(Sha256Hex(bytes));
    page += "<a href=\"/files/" + file + "#sha256=" + digests.back() + "\">" + file + "</a>\n";
    index.SetBody("/files/" + file, bytes, "application/octet-stream");
    index.SetFileSize("/files/" + file, static_cast<int64_t>(bytes.size()));
  }
  index.SetSimplePage(path, name, page);
  return digests;
}

// Builds the wheel `name`-1.0 marked `mark` under `dir`, serves it on
// `index` below `path` (its simple page and its file), and returns its
// sha256 digest.
inline std::string ServeWheel(fake::LibrariesRegistry& index, const std::string& path, const std::string& dir,
                              const std::string& name, const std::string& mark) {
  return ServeWheels(index, path, dir, name, {{name + "-1.0-py3-none-any.whl", mark}})[0];
}

}  // namespace zolva::testing
