// Two whole-run figures of `libraries verify`, one run each:
//   verify_run_bench files ZOLVA_BIN [N] [MIB]: N signed files of MIB MiB
//     each verified by the program at --concurrency 16 (against the test
//     PKI's trusted root served on 127.0.0.1) beside xargs -P 16 sha256sum;
//   verify_run_bench report [N]: the JSON report of a result with N nested
//     entries written by the formatter beside jq . re-printing it;
//   verify_run_bench zip ZOLVA_BIN [N] [MIB]: one stored zip of N jars of MIB
//     MiB each (1 GiB by default) verified by the program beside unzip -q
//     and sha256sum of the jars;
//   verify_run_bench download ZOLVA_BIN [MIB]: a remote: reference to a jar
//     of MIB MiB on a loopback server beside curl -s -o and sha256sum.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include <httplib.h>

#include "bench/timing.h"
#include "fake/libraries/fake_libraries_registry.h"
#include "libraries/report/formatter.h"
#include "sigstore/settings.h"
#include "support/run_program.h"
#include "test_pki.h"
#include "tuf_repo.h"

namespace {

namespace fs = std::filesystem;
using zolva::bench::Clock;
using zolva::bench::since;

using zolva::bench::timeShell;

// The environment every whole-run figure gives the program: an isolated
// home, a token, the test PKI's trusted root on 127.0.0.1, and a fake
// libraries registry (which answers every lookup "not found") for the
// figures that name it.
struct VerifyRig {
  std::string dir = zolva::testing::MakeTempDir("zolva-verify-bench");
  zolva::testpki::TestPki pki;
  zolva::testpki::TufRepo repo;
  zolva::fake::FakeLibrariesRegistry registry;
  std::string registry_url;
  VerifyRig() {
    repo.SetTarget("trusted_root.json", pki.TrustedRootJSON());
    std::ofstream(dir + "/root.json") << repo.InitialRoot();
    fs::create_directories(dir + "/work");
    fs::create_directories(dir + "/tmp");
    registry_url = registry.Start();
  }
  ~VerifyRig() { fs::remove_all(dir); }
  // The program's time for `libraries verify ARGS` in DIR/work, after one
  // warm-up run that fills the TUF cache as a user's second run finds it.
  double run(const std::string& zolva, const std::vector<std::string>& args, zolva::testing::ProgramResult* result) {
    zolva::testing::ProgramOptions p;
    p.path = zolva;
    p.args = {"libraries", "verify"};
    p.args.insert(p.args.end(), args.begin(), args.end());
    p.env = zolva::testing::IsolatedEnv(dir);
    p.env["ZOLVA_AUTH_TOKEN"] = "t";
    p.env["ZOLVA_SIGSTORE_TUF_URL"] = repo.URL();
    p.env["ZOLVA_SIGSTORE_TUF_ROOT"] = dir + "/root.json";
    p.env["TMPDIR"] = dir + "/tmp";
    p.cwd = dir + "/work";
    (void)zolva::testing::RunProgram(p);
    auto start = Clock::now();
    *result = zolva::testing::RunProgram(p);
    return since(start);
  }
  // The same with the fake registry as the ecosystems URL; a failure's text
  // is shown.
  double runWithRegistry(const std::string& zolva, const std::vector<std::string>& args,
                         zolva::testing::ProgramResult* result) {
    std::vector<std::string> all = {"--ecosystems-url", registry_url};
    all.insert(all.end(), args.begin(), args.end());
    const double took = run(zolva, all, result);
    if (result->status != 0) std::fprintf(stderr, "%s\n", result->err.substr(0, 2000).c_str());
    return took;
  }
};

int files(const std::string& zolva, int n, int mib) {
  VerifyRig rig;
  const std::string work = rig.dir + "/work";
  fs::create_directories(work + "/files");
  const zolva::sigstore::TrustSettings program = zolva::sigstore::DefaultTrustSettings();
  zolva::testpki::SignOptions o;
  o.san = program.default_identity;
  o.issuer = program.default_issuer;
  std::mt19937_64 rng(7);
  std::string data(static_cast<size_t>(mib) << 20, '\0');
  std::vector<std::string> args = {"-o", "json", "--concurrency", "16"};
  for (int i = 0; i < n; ++i) {
    for (size_t k = 0; k + 8 <= data.size(); k += 8) {
      uint64_t v = rng();
      std::memcpy(&data[k], &v, 8);
    }
    const std::string name = fmt::format("files/lib-{:04d}.jar", i);
    std::ofstream(work + "/" + name, std::ios::binary) << data;
    std::ofstream(work + "/" + name + ".bundle.json") << rig.pki.SignJSON(data, o);
    args.push_back(name);
  }
  timeShell("cat " + work + "/files/* > /dev/null");  // warm the page cache for both
  zolva::testing::ProgramResult r;
  const double ours = rig.run(zolva, args, &r);
  const bool all = r.out.find("\"artifactVerificationCoverage\": 100,") != std::string::npos;
  const double theirs = timeShell("cd " + work + " && ls files/*.jar | xargs -P 16 -n 16 sha256sum > /dev/null");
  std::printf("%d files of %d MiB, all verified: %s (exit %d)\n", n, mib, all ? "yes" : "no", r.status);
  std::printf("zolva libraries verify --concurrency 16  %6.2f s\n", ours);
  std::printf("xargs -P 16 sha256sum                    %6.2f s\n", theirs);
  std::printf("  ratio (ours/theirs): %.2f\n", ours / theirs);
  if (!all) std::fprintf(stderr, "%s\n", r.err.substr(0, 2000).c_str());
  return all ? 0 : 1;
}

// N stored jars DIR/NAME-1.0.jar (Maven coordinates org.example:NAME:1.0),
// each holding MIB MiB of random bytes, written by one run of Python's
// zipfile so the reader under test does not also produce its input.
void writeJars(const std::string& dir, const std::vector<std::string>& names, int mib) {
  std::string list;
  for (const auto& n : names) list += "'" + n + "',";
  const std::string script = fmt::format(
      "import random,zipfile\n"
      "r=random.Random(7)\n"
      "for n in [{list}]:\n"
      " with zipfile.ZipFile('{dir}/'+n+'-1.0.jar','w',zipfile.ZIP_STORED) as z:\n"
      "  z.writestr('META-INF/MANIFEST.MF','Manifest-Version: 1.0\\n')\n"
      "  z.writestr('META-INF/maven/org.example/'+n+'/pom.properties','groupId=org.example\\nartifactId='+n+'\\nversion=1.0\\n')\n"
      "  with z.open('data.bin','w') as f:\n"
      "   for _ in range({mib}): f.write(r.randbytes(1<<20))\n",
      fmt::arg("list", list), fmt::arg("dir", dir), fmt::arg("mib", mib));
  const std::string file = dir + "/write-jars.py";
  std::ofstream(file) << script;
  if (std::system(("python3 " + file).c_str()) != 0) std::fprintf(stderr, "failed to write the jars\n");
  fs::remove(file);
}

int zipOfJars(const std::string& zolva, int n, int mib) {
  VerifyRig rig;
  const std::string jars = rig.dir + "/jars";
  fs::create_directories(jars);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back(fmt::format("lib-{:03d}", i));
  writeJars(jars, names, mib);
  timeShell("cd " + jars + " && zip -q -0 " + rig.dir + "/work/libs.zip *.jar");
  fs::remove_all(jars);
  timeShell("cat " + rig.dir + "/work/libs.zip > /dev/null");
  zolva::testing::ProgramResult r;
  const double ours = rig.runWithRegistry(zolva, {"-o", "json", "--detailed", "libs.zip"}, &r);
  const std::string& report = r.out;
  size_t analysed = 0;
  const std::string mark = "\"coordinates\": \"org.example:lib-";
  for (size_t at = report.find(mark); at != std::string::npos; at = report.find(mark, at + 1)) ++analysed;
  const std::string out = rig.dir + "/unzipped";
  const double theirs =
      timeShell("unzip -q " + rig.dir + "/work/libs.zip -d " + out + " && sha256sum " + out + "/*.jar > /dev/null");
  std::printf("zip of %d jars of %d MiB (%ju bytes), exit %d, %zu jars in the report\n", n, mib,
              static_cast<uintmax_t>(fs::file_size(rig.dir + "/work/libs.zip")), r.status, analysed);
  std::printf("zolva libraries verify      %6.2f s\n", ours);
  std::printf("unzip -q + sha256sum        %6.2f s\n", theirs);
  std::printf("  ratio (ours/theirs): %.2f\n", ours / theirs);
  return r.status;
}

int download(const std::string& zolva, int mib) {
  VerifyRig rig;
  const std::string jar = rig.dir + "/big-1.0.jar";
  writeJars(rig.dir, {"big"}, mib);
  std::string body;
  {
    std::ifstream in(jar, std::ios::binary);
    body.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove(jar);
  // Served from memory without a copy per request, so the server costs both
  // sides the same and little.
  httplib::Server server;
  const std::string target = "/maven2/org/example/big/1.0/big-1.0.jar";
  server.Get(target, [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body.size(), "application/java-archive",
                             [&body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body.data() + offset, std::min<size_t>(length, 1 << 20));
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&server] { server.listen_after_bind(); });
  const std::string url = fmt::format("http://127.0.0.1:{}{}", port, target);
  zolva::testing::ProgramResult r;
  const double ours = rig.runWithRegistry(zolva, {"-o", "json", "remote:" + url}, &r);
  const std::string& report = r.out;
  const std::string file = rig.dir + "/curl.jar";
  const double theirs = timeShell("curl -s -o " + file + " " + url + " && sha256sum " + file + " > /dev/null");
  server.stop();
  serving.join();
  std::printf("loopback download of a %d MiB jar, exit %d, report of %zu bytes\n", mib, r.status, report.size());
  std::printf("zolva libraries verify remote:  %6.2f s\n", ours);
  std::printf("curl -s -o + sha256sum          %6.2f s\n", theirs);
  std::printf("  ratio (ours/theirs): %.2f\n", ours / theirs);
  return r.status;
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
  if (mode == "zip" && argc > 2) return zipOfJars(argv[2], argc > 3 ? std::atoi(argv[3]) : 200, argc > 4 ? std::atoi(argv[4]) : 5);
  if (mode == "download" && argc > 2) return download(argv[2], argc > 3 ? std::atoi(argv[3]) : 1024);
  std::fprintf(stderr, "usage: verify_run_bench files ZOLVA_BIN [N] [MIB] | report [N] | zip ZOLVA_BIN [N] [MIB] | download ZOLVA_BIN [MIB]\n");
  return 2;
}
