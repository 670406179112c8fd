// Two whole-run figures of `libraries verify`, one run each:
//   verify_run_bench files ZOLVA_BIN [N] [MIB]: N signed files of MIB MiB
//     each verified by the program at --concurrency 16 (against the test
//     PKI's trusted root served on 127.0.0.1) beside xargs -P 16 sha256sum;
//   verify_run_bench report [N]: the JSON report of a result with N nested
//     entries written by the formatter beside jq . re-printing it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "libraries/report/formatter.h"
#include "sigstore/settings.h"
#include "support/run_program.h"
#include "test_pki.h"
#include "tuf_repo.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double timeShell(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return since(start);
}

int files(const std::string& zolva, int n, int mib) {
  const std::string dir = zolva::testing::MakeTempDir("zolva-verify-run-bench");
  zolva::testpki::TestPki pki;
  zolva::testpki::TufRepo repo;
  repo.SetTarget("trusted_root.json", pki.TrustedRootJSON());
  std::ofstream(dir + "/root.json") << repo.InitialRoot();
  fs::create_directories(dir + "/files");
  fs::create_directories(dir + "/home");
  const zolva::sigstore::TrustSettings program = zolva::sigstore::DefaultTrustSettings();
  zolva::testpki::SignOptions o;
  o.san = program.default_identity;
  o.issuer = program.default_issuer;
  std::mt19937_64 rng(7);
  std::string data(static_cast<size_t>(mib) << 20, '\0');
  std::vector<std::string> args = {"libraries", "verify", "-o", "json", "--concurrency", "16"};
  for (int i = 0; i < n; ++i) {
    for (size_t k = 0; k + 8 <= data.size(); k += 8) {
      uint64_t v = rng();
      std::memcpy(&data[k], &v, 8);
    }
    const std::string name = fmt::format("files/lib-{:04d}.jar", i);
    std::ofstream(dir + "/" + name, std::ios::binary) << data;
    std::ofstream(dir + "/" + name + ".bundle.json") << pki.SignJSON(data, o);
    args.push_back(name);
  }
  timeShell("cat " + dir + "/files/* > /dev/null");  // warm the page cache for both
  zolva::testing::ProgramOptions p;
  p.path = zolva;
  p.args = args;
  p.env = zolva::testing::IsolatedEnv(dir);
  p.env["ZOLVA_AUTH_TOKEN"] = "t";
  p.env["ZOLVA_SIGSTORE_TUF_URL"] = repo.URL();
  p.env["ZOLVA_SIGSTORE_TUF_ROOT"] = dir + "/root.json";
  p.cwd = dir;
  // One warm-up fills the TUF cache, as a user's second run finds it.
  (void)zolva::testing::RunProgram(p);
  auto start = Clock::now();
  zolva::testing::ProgramResult r = zolva::testing::RunProgram(p);
  const double ours = since(start);
  const bool all = r.out.find("\"artifactVerificationCoverage\": 100,") != std::string::npos;
  const double theirs = timeShell("cd " + dir + " && ls files/*.jar | xargs -P 16 -n 16 sha256sum > /dev/null");
  std::printf("%d files of %d MiB, all verified: %s (exit %d)\n", n, mib, all ? "yes" : "no", r.status);
  std::printf("zolva libraries verify --concurrency 16  %6.2f s\n", ours);
  std::printf("xargs -P 16 sha256sum                    %6.2f s\n", theirs);
  std::printf("  ratio (ours/theirs): %.2f\n", ours / theirs);
  if (!all) std::fprintf(stderr, "%s\n", r.err.substr(0, 2000).c_str());
  fs::remove_all(dir);
  return all ? 0 : 1;
}

int report(int n) {
  zolva::analyzer::Result r;
  r.VerificationCoverage = 0;
  r.VerificationCoverageIsAggregate = true;
  r.Details = "npm cache";
  for (int i = 0; i < n; ++i) {
    zolva::analyzer::NestedResult e;
    e.Path = fmt::format("node_modules/@scope/package-{}", i);
    e.Coordinates = fmt::format("@scope/package-{}@1.{}.0", i, i % 97);
    e.VerificationCoverage = i % 3 == 0 ? 100 : 0;
    e.Details = i % 3 == 0 ? "SLSA provenance verified" : "no attestation available for this package";
    e.VerificationMethod = i % 3 == 0 ? "SLSA Attestation" : "";
    e.VerificationMethods = {{"slsa", "remote", "", "bundle <ok> & verified"}};
    r.NestedResults.push_back(std::move(e));
  }
  auto f = zolva::formatter::New("json", false, false, true);
  const std::string file = fs::temp_directory_path() / fmt::format("zolva-report-bench-{}.json", ::getpid());
  auto start = Clock::now();
  {
    std::ofstream out(file, std::ios::binary);
    if (!f->Format(out, "~/.npm", r).ok()) return 1;
  }
  const double ours = since(start);
  const double theirs = timeShell("jq . " + file + " > /dev/null");
  std::printf("JSON report of %d entries (%ju bytes)\n", n, static_cast<uintmax_t>(fs::file_size(file)));
  std::printf("formatter  %6.3f s\njq .       %6.3f s\n  ratio (jq/ours): %.2f\n", ours, theirs, theirs / ours);
  fs::remove(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "files" && argc > 2) return files(argv[2], argc > 3 ? std::atoi(argv[3]) : 1000, argc > 4 ? std::atoi(argv[4]) : 1);
  if (mode == "report") return report(argc > 2 ? std::atoi(argv[2]) : 100000);
  std::fprintf(stderr, "usage: verify_run_bench files ZOLVA_BIN [N] [MIB] | report [N]\n");
  return 2;
}
