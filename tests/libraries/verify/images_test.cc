// Container images and APK packages built by the tests: what a layer or a
// segment may write (regular files and folders below the extraction folder,
// masked modes, nothing else), the layer walk, the figures, the caps and
// cancellation, and the Python summary.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/idle_deadline.h"
#include "image_fixtures.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/apk.h"
#include "libraries/verify/image_scan.h"
#include "libraries/verify/layer_extract.h"
#include "libraries/verify/tar_entries.h"

namespace {

using namespace zolva;
using namespace zolva::analyzer;
using zolva::testfixtures::TarEntry;
using Result = zolva::analyzer::Result;
namespace fs = std::filesystem;

// Points TMPDIR at a folder inside the test's own one, so that the extraction folders of the
// analyzer land there and leftovers can tell whether they were removed.
class Unpacking : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-images-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ + "/tmp");
    // The environment belongs to the whole process, so the old value is kept for TearDown. An
    // unset variable and an empty one are both stored as empty and end up unset.
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    ::setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // Does not create parent folders, so the name has to lie directly in the test's folder or in one
  // that exists.
  std::string write(const std::string& rel, const std::string& data) {
    const std::string p = dir_ + "/" + rel;
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  // Returns the error along with the result, because some tests expect the analysis to fail. The
  // log is replaced on each call.
  Analysis analyze(const std::string& input, std::vector<AnalyzerOption> opts = {}) {
    opts.push_back(WithVerbose(true));
    auto a = NewAnalyzer(opts);
    Analysis got = a->Analyze(Context::Background(), input);
    std::ostringstream log;
    (void)a->FlushAnalysis(log);
    log_ = log.str();
    return got;
  }
  // Every path below `root` with its kind and permission bits.
  static std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      struct stat st;
      ::lstat(it->path().c_str(), &st);
      // The entry was read with lstat, so a link is reported as "other" and not as what it points
      // to. A regular file of mode 0755 gives "f0755".
      const char* kind = S_ISDIR(st.st_mode) ? "d" : S_ISREG(st.st_mode) ? "f" : "other";
      char mode[8];
      std::snprintf(mode, sizeof(mode), "%04o", st.st_mode & 07777);
      out[fs::relative(it->path(), root).string()] = std::string(kind) + mode;
    }
    return out;
  }
  // Names what is still in the private TMPDIR. An empty list means that the analysis cleaned up
  // after itself.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_ + "/tmp")) out.push_back(e.path().filename().string());
    return out;
  }
  bool logHas(const std::string& part) const { return log_.find(part) != std::string::npos; }
  static std::vector<std::string> paths(const Result& r) {
    std::vector<std::string> out;
    for (const NestedResult& n : r.NestedResults) out.push_back(n.Path);
    return out;
  }
  std::string dir_, oldTmp_, log_;
};

// Entries a hostile layer or package may carry.
std::vector<TarEntry> hostileEntries() {
  // Two names climb out of the folder, one is rooted, and three entries have modes that are too
  // wide. The last four are a symbolic link, a hard link, a FIFO and a device, two of them named
  // like archives so that a search by name would pick them up.
  return {{"../escape", "out"},
          {"a/../../escape2", "out"},
          {"/abs/file", "rooted"},
          {"d", "", '5', "", 0777},
          {"bin/tool", "#!", '0', "", 04755},
          {"etc/conf", "x", '0', "", 0666},
          {"etc/y.jar", "", '2', "/etc/passwd"},
          {"etc/hard", "", '1', "etc/conf"},
          {"etc/pipe.jar", "", '6'},
          {"dev/null", "", '3'}};
}

TEST_F(Unpacking, LayerWritesOnlyFilesAndFoldersInsideWithMaskedModes) {
  const std::string out = dir_ + "/layer";
  fs::create_directories(out);
  std::vector<std::string> notes;
  LayerStreamOptions opts;
  // Each skipped entry is expected to give one line here, which the test counts at the end.
  opts.note = [&](const std::string& l) { notes.push_back(l); };
  oci::ReaderPtr in = oci::StringReader(testfixtures::MakeTar(hostileEntries()));
  ASSERT_TRUE(ExtractLayerStream(Context::Background(), *in, out, opts).ok());
  // The rooted name loses its slash and is kept below the folder. Modes lose the set-id bits and
  // the write bits of group and others: 04755 and 0777 become 0755, and 0666 becomes 0644. The dev
  // folder is absent because its only entry was skipped.
  EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"abs", "d0755"},
                                                           {"abs/file", "f0644"},
                                                           {"bin", "d0755"},
                                                           {"bin/tool", "f0755"},
                                                           {"d", "d0755"},
                                                           {"etc", "d0755"},
                                                           {"etc/conf", "f0644"}}));
  // From the layer folder, ../escape and a/../../escape2 would both land here, one level up.
  EXPECT_FALSE(fs::exists(dir_ + "/escape"));
  EXPECT_FALSE(fs::exists(dir_ + "/escape2"));
  EXPECT_EQ(notes.size(), 6u) << "two escaping names and four entries that are not files or folders";

  // The caps stop the layer; a cancelled analysis stops it too.
  struct Case {
    const char* name;
    int64_t entries;
    bool bytes;
    bool cancelled;
    const char* want;
  } cases[] = {{"entry cap", 2, true, false, "too many entries: more than 2"},
               {"byte cap", 0, false, false, "the input expands to more bytes than allowed"},
               {"cancelled", 0, true, true, "context canceled"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty folder, so files of the case before cannot affect it.
    fs::remove_all(out);
    fs::create_directories(out);
    LayerStreamOptions capped;
    // A value of 0 sets no cap on entries: the last two cases pass it and have to fail for their
    // own reason.
    capped.limits.maxEntries = c.entries;
    // The callback is asked about the bytes to be written, and false refuses them, which stands
    // for a used-up allowance.
    capped.limits.charge = [&](int64_t) { return c.bytes; };
    auto [ctx, cancel] = WithCancel(Context::Background());
    // The context is cancelled before the first read, so the extraction has to notice it without
    // help from a cap.
    if (c.cancelled) cancel();
    oci::ReaderPtr again = oci::StringReader(testfixtures::MakeTar(hostileEntries()));
    Status s = ExtractLayerStream(ctx, *again, out, capped);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().Message().find(c.want), std::string::npos) << s.error().Message();
  }
}

TEST(LayerPaths, SafeRelativeAndSkippedFolders) {
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"usr/lib/x.whl", "usr/lib/x.whl"}, {"/usr/lib/x.whl", "usr/lib/x.whl"}, {"./a//b/", "a/b"},
           {"../../etc/passwd", ""}, {"a/../..", ""}, {".", ""}, {"/", ""}}) {
    // A refused path has no value and is compared as an empty string. A path that climbs above the
    // root is refused, not cut down to etc/passwd, and one that names only the root is refused as
    // well.
    EXPECT_EQ(tarentries::SafeRelative(in).value_or(""), want) << in;
  }
  // Whole path components are compared, so usr/share/docs is not taken for usr/share/doc. A
  // leading slash is ignored and a backslash separates like a slash.
  for (auto [in, skip] : std::vector<std::pair<std::string, bool>>{{"usr/share/doc", true}, {"/usr/share/doc/x", true},
                                                                  {"usr/share/docs", false}, {"proc", true},
                                                                  {"dev\\shm", true}, {"lib/apkx", false}}) {
    EXPECT_EQ(shouldSkipImageLayerDir(in), skip) << in;
  }
}

// Layer 0: a venv of three distributions (alpha vouched for by the APK SBOM
// database, beta by its own SBOM, gamma bare). Layer 1: archives where the
// walk takes them and where it must not.
std::vector<std::string> acceptanceLayers(const std::string& jar) {
  const std::string site = "opt/venv/lib/python3.12/site-packages/";
  // Each distribution is just a METADATA file in a dist-info folder, and pyvenv.cfg marks the
  // folder as an environment.
  std::vector<TarEntry> layer0 = {
      {"opt/venv/pyvenv.cfg", "home = /usr/bin\n"},
      {site + "alpha-1.0.dist-info/METADATA", "Name: alpha\n"},
      {site + "beta-2.0.dist-info/METADATA", "Name: beta\n"},
      {site + "beta-2.0.dist-info/sboms/sbom.spdx.json", R"({"packages":[{"name":"beta","supplier":"Organization: Zolvane, Inc"}]})"},
      {site + "gamma-3.0.dist-info/METADATA", "Name: gamma\n"},
      {"var/lib/db/sbom/py3.12-alpha-1.0-r0.spdx.json", R"({"creationInfo":{"creators":["Tool: zolvane-apk"]}})"}};
  // Only app.jar is expected as a finding. The others lie in a skipped system folder or in an npm
  // cache without a usable package, are a FIFO or a link, or are a .wh. marker that merely ends in
  // .jar.
  std::vector<TarEntry> layer1 = {{"opt/app/app.jar", jar},
                                  {"usr/share/doc/x.jar", jar},
                                  {"root/.npm/_cacache/index-v5/00/entry", ""},
                                  {"root/.npm/_cacache/content-v2/pkg.tgz", "tgz"},
                                  {"opt/app/pipe.jar", "", '6'},
                                  {"opt/app/y.jar", "", '2', "/etc/passwd"},
                                  {"opt/app/.wh.old.jar", ""},
                                  {"usr/bin/su", "#!", '0', "", 04755},
                                  {"../escape", "out"}};
  return {testfixtures::MakeTar(layer0), testfixtures::MakeTar(layer1)};
}

TEST_F(Unpacking, DockerArchiveWalkAndPythonFigure) {
  const std::string img = write("img.tar", testfixtures::DockerArchive(acceptanceLayers("not a jar")));
  Analysis got = analyze("docker-archive:" + img);
  ASSERT_TRUE(got.result) << got.err.Message();
  const Result& r = *got.result;
  // The whole environment is one finding, not one per package. The jar is listed first although it
  // comes from the later layer.
  EXPECT_EQ(paths(r), (std::vector<std::string>{"opt/app/app.jar", "opt/venv"})) << log_;
  // Two of the three packages, alpha and beta, are vouched for, which gives 66.7%. The jar that
  // could not be read does not change this figure.
  EXPECT_NE(r.Details.find("66.7% of Python packages are Zolvane libraries"), std::string::npos) << r.Details;
  EXPECT_NEAR(r.VerificationCoverage, 66.67, 0.01);
  EXPECT_TRUE(r.NestedResults[0].Indeterminate) << "the broken jar could not be checked: " << r.NestedResults[0].Details;
  EXPECT_TRUE(logHas("Skipping OS directory: usr/share/doc\n")) << log_;
  EXPECT_TRUE(logHas("Found npm cache in image layer: ")) << log_;
  EXPECT_TRUE(logHas("Python Package Verification Summary\n")) << log_;
  EXPECT_TRUE(logHas("  📋 Per-Package SBOMs (1 packages):\n    • beta 2.0 → ")) << log_;
  EXPECT_TRUE(logHas("❌ Unverified (33.3% - 1/3 packages):\n  • gamma 3.0 (not found in SBOM database)\n")) << log_;
  EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the extraction folder is removed";
  EXPECT_FALSE(fs::exists(dir_ + "/tmp/escape"));

  // The same file through the image fallback of an unknown file type.
  fs::copy_file(img, dir_ + "/image.bin");
  Analysis fallback = analyze(dir_ + "/image.bin");
  ASSERT_TRUE(fallback.result) << fallback.err.Message();
  // Reading the same archive without the docker-archive prefix has to lead to the same findings.
  EXPECT_EQ(paths(*fallback.result), paths(r));
}

TEST_F(Unpacking, LayerThatNeverExtractsStaysUncheckedAfterThreeAttempts) {
  // A layer whose bytes do not match the configuration's digest of it.
  std::string archive = testfixtures::DockerArchive({testfixtures::MakeTar({{"a.jar", "x"}})});
  // The same entries give the same bytes, so this copy can be searched for inside the archive.
  const std::string good = testfixtures::MakeTar({{"a.jar", "x"}});
  const std::string forged = testfixtures::MakeTar({{"b.jar", "y"}});
  const size_t at = archive.find(good);
  ASSERT_NE(at, std::string::npos);
  // The replacement must have the same length, or the tar headers around the layer would no longer
  // fit. Only the content changes, while the configuration still holds the digest of the old
  // bytes.
  ASSERT_EQ(good.size(), forged.size());
  archive.replace(at, good.size(), forged);
  const auto start = std::chrono::steady_clock::now();
  Analysis got = analyze("tar:" + write("forged.tar", archive));
  ASSERT_TRUE(got.result) << got.err.Message();
  // The two waits add up to 1.5 s. The bound is a little lower to leave room for timer inaccuracy.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400)) << "waits of 500 ms and 1 s";
  // The failed layer is listed under its index, so that it shows in the result instead of
  // vanishing.
  ASSERT_EQ(paths(*got.result), std::vector<std::string>{"layer-0"});
  const NestedResult& n = got.result->NestedResults[0];
  EXPECT_TRUE(n.Indeterminate);
  EXPECT_EQ(n.VerificationCoverage, 0);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix
  // without fixing the cause that follows.
  EXPECT_EQ(n.Details.rfind("layer extraction failed: failed to extract layer: ", 0), 0u) << n.Details;
  EXPECT_TRUE(logHas("Warning: Failed to extract layer 0 (attempt 2/3): ")) << log_;
  EXPECT_TRUE(logHas("Retrying layer extraction (attempt 3/3)...\n")) << log_;
  EXPECT_TRUE(logHas("Warning: Failed to extract layer 0 after 3 attempts: ")) << log_;
  // One unchecked layer is enough to leave the whole image undecided.
  EXPECT_TRUE(got.result->Indeterminate);
}

// A layer of one 2 GiB file whose content is made as it is read.
class EndlessLayer : public oci::Layer {
 public:
  // The digest is that of a label and not of the content, which is far too long to hash here.
  zolva::Result<oci::Hash> Digest() override { return oci::SHA256("endless"); }
  zolva::Result<int64_t> Size() override { return int64_t{2} << 30; }
  zolva::Result<std::string> MediaType() override { return std::string(oci::media::kOCILayer); }
  zolva::Result<oci::ReaderPtr> Compressed() override {
    // Hands out the tar header first and then zeros without end. It does not report an end of
    // input, so only the reader's side can stop.
    struct Zeros : oci::Reader {
      std::string header;
      zolva::Result<size_t> Read(char* buf, size_t n) override {
        if (!header.empty()) {
          // A read may ask for less than the header: after 100 bytes, the other 412 stay for the
          // next call.
          n = std::min(n, header.size());
          std::memcpy(buf, header.data(), n);
          header.erase(0, n);
          return n;
        }
        std::memset(buf, 0, n);
        return n;
      }
    };
    auto z = std::make_unique<Zeros>();
    std::string tar = testfixtures::MakeTar({{"big", ""}});
    // A header declaring 2 GiB, its checksum recomputed.
    std::string h = tar.substr(0, 512);
    // The size field of a tar header is at offset 124 and holds 11 octal digits and a terminator.
    // 2 GiB is 2^31, written 20000000000, which just fits.
    std::snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(int64_t{2} << 30));
    // The checksum is the sum of all header bytes with its own eight taken as spaces, so they are
    // blanked before adding up.
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    // Writes six octal digits and a terminator, which leaves the last of the eight bytes a space,
    // as the format has it.
    std::snprintf(h.data() + 148, 8, "%06o", sum);
    z->header = h;
    return oci::ReaderPtr(std::move(z));
  }
};

// Offers one endless layer, with an empty object as its manifest and as its configuration. Asking
// for a layer by digest fails, so the walk has to go through Layers.
class OneLayerImage : public oci::Image {
 public:
  zolva::Result<std::string> RawManifest() override { return std::string("{}"); }
  zolva::Result<std::string> RawConfigFile() override { return std::string("{}"); }
  zolva::Result<std::vector<oci::LayerPtr>> Layers() override { return std::vector<oci::LayerPtr>{std::make_shared<EndlessLayer>()}; }
  zolva::Result<oci::LayerPtr> LayerByDigest(const oci::Hash&) override { return NewError("none"); }
};

// A layer whose registry went quiet part way, or whose certificate failed:
// asking again would wait the idle deadline once more, or be refused as
// surely, so the layer is left unchecked after the one attempt.
class UnreachableLayer : public EndlessLayer {
 public:
  explicit UnreachableLayer(Error why) : why_(std::move(why)) {}
  zolva::Result<oci::ReaderPtr> Compressed() override {
    // The stream opens without trouble and fails on its first read, so the error comes up during
    // the extraction and not when the layer is requested.
    struct Failing : oci::Reader {
      Error why;
      zolva::Result<size_t> Read(char*, size_t) override { return why; }
    };
    auto r = std::make_unique<Failing>();
    r->why = why_;
    return oci::ReaderPtr(std::move(r));
  }

 private:
  Error why_;
};

TEST_F(Unpacking, ALayerFromAQuietOrUntrustedRegistryIsTriedOnce) {
  // The first cause is a registry that stopped answering. The second wraps the certificate error
  // in more text, so it has to be recognised through the wrapping.
  const Error causes[] = {netidle::NoAnswer("registry.example", std::chrono::seconds(60)),
                          WrapText(netidle::ErrUntrusted(), "SSL certificate problem: self-signed certificate")};
  for (const Error& why : causes) {
    SCOPED_TRACE(why.Message());
    // Replaces just the layer list of the image above, so that each cause gets its own failing
    // layer.
    struct Image : OneLayerImage {
      Error why;
      zolva::Result<std::vector<oci::LayerPtr>> Layers() override {
        return std::vector<oci::LayerPtr>{std::make_shared<UnreachableLayer>(why)};
      }
    } image;
    image.why = why;
    auto a = NewAnalyzer({WithVerbose(true)});
    Result r;
    auto got = a->analyzeImageLayers(Context::Background(), image, r);
    std::ostringstream log;
    (void)a->FlushAnalysis(log);
    // A layer that cannot be fetched does not fail the analysis. It becomes an unchecked entry
    // whose details carry the cause.
    ASSERT_TRUE(got.ok()) << got.error().Message();
    ASSERT_EQ(paths(r), std::vector<std::string>{"layer-0"});
    EXPECT_NE(r.NestedResults[0].Details.find(why.Message()), std::string::npos) << r.NestedResults[0].Details;
    // The log must show no second attempt, unlike for the layer with the wrong digest, which gets
    // three.
    EXPECT_EQ(log.str().find("Retrying layer extraction"), std::string::npos) << log.str();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(Unpacking, CancelledAnalysisEndsDuringALargeLayer) {
  auto a = NewAnalyzer({WithVerbose(true)});
  // Far less time than the 2 GiB layer is meant to need, so the deadline passes while its content
  // is being written.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(150));
  OneLayerImage image;
  Result r;
  const auto start = std::chrono::steady_clock::now();
  auto got = a->analyzeImageLayers(ctx, image, r);
  // Releases the context. The result is already in hand, so this does not affect it.
  cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(got.ok());
  // An ended context is returned as an error of the whole analysis, not recorded as one unchecked
  // layer, and the half-written folder must still be removed.
  EXPECT_TRUE(Is(got.error(), DeadlineExceeded())) << got.error().Message();
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

std::vector<std::vector<TarEntry>> apkSegments(const std::string& pkginfo) {
  // The three segments are the signature, the package metadata and the files. The last one mixes
  // an escaping name, a rooted one and a link with a small environment, so that both refusals and
  // findings come from one package.
  return {{{".SIGN.RSA.builder.rsa.pub", "signature"}},
          {{".PKGINFO", pkginfo}},
          {{"../../etc/passwd", "root::0:0"},
           {"/usr/lib/x.whl", "not a wheel"},
           {"usr/lib/y.jar", "", '2', "/etc/passwd"},
           {"usr/lib/venv/pyvenv.cfg", "home = /usr/bin\n"},
           {"usr/lib/venv/lib/python3.12/site-packages/alpha-1.0.dist-info/METADATA", "Name: alpha\n"}}};
}

TEST_F(Unpacking, ApkSegmentsIndicatorsAndFindings) {
  const std::string pkginfo = "pkgname = x\npackager = ZOLVANE builders <b@example.test>\n";
  // The bytes after the last member are not gzip. The walk has to stop there and keep what the
  // three segments gave.
  const std::string apk = write("x.apk", testfixtures::MakeApk(apkSegments(pkginfo)) + "garbage after the members");
  Analysis got = analyze(apk);
  ASSERT_TRUE(got.result) << got.err.Message();
  // The packager line is a claim that anyone can write, so it is mentioned in the details while
  // the coverage stays 0. The upper-case spelling matches too.
  EXPECT_EQ(got.result->Details.rfind("Found Zolvane indicators in package metadata (verification requires signature)", 0), 0u)
      << got.result->Details;
  EXPECT_EQ(got.result->VerificationCoverage, 0);
  // The rooted wheel is found below the extraction folder and the environment counts once. The
  // file y.jar is a link and is missing.
  EXPECT_EQ(paths(*got.result), (std::vector<std::string>{"usr/lib/x.whl", "usr/lib/venv"})) << log_;
  EXPECT_TRUE(logHas("Found PKGINFO\nFound Zolvane indicators in PKGINFO\n")) << log_;
  EXPECT_TRUE(logHas("Stopping after segment 3: gzip: invalid header\n")) << log_;
  EXPECT_FALSE(fs::exists(dir_ + "/etc/passwd"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // A lowered byte cap stops inside the data segment; what came before is
  // analysed.
  const int64_t cap = static_cast<int64_t>(testfixtures::MakeTar(apkSegments(pkginfo)[0]).size() - 1024 +
                                           testfixtures::MakeTar(apkSegments(pkginfo)[1]).size() - 1024 + 512);
  // The cap is the size of the first two tars without their 1024-byte end markers plus 512 bytes,
  // so both fit and the third segment runs out just after its first header.
  Analysis capped = analyze(apk, {WithArchiveByteCap(cap)});
  ASSERT_TRUE(capped.result) << capped.err.Message();
  EXPECT_TRUE(logHas(fmt::format("Stopping at segment 3: size limit exceeded: limit is {} bytes\n", cap))) << log_;
  EXPECT_EQ(paths(*capped.result), std::vector<std::string>{});

  // Nothing to find.
  Analysis plain = analyze(write("plain.apk", testfixtures::MakeApk({{{".PKGINFO", "pkgname = y\n"}}, {{"usr/share/y", "y"}}})));
  ASSERT_TRUE(plain.result) << plain.err.Message();
  EXPECT_EQ(plain.result->Details, "No verification detected in APK package");
  EXPECT_TRUE(plain.result->NestedResults.empty());
  // With no readable segment at all the analysis fails, whereas bad bytes after a good segment
  // only end the walk.
  EXPECT_EQ(analyze(write("junk.apk", "PK not gzip")).err.Message(),
            "error processing APK: failed to read first segment: gzip: invalid header");
}

PythonPackageResult pkg(const std::string& name, const std::string& details = "not found in SBOM database") {
  // The values are those of an unverified package. The summary goes by the list a package is put
  // in, so the same helper also serves for the verified one below.
  return {name, "1.0", false, "none", details, "/site"};
}

TEST(PythonSummary, MergedOnceInTheFirstGroupMet) {
  PythonVerificationSummary first, second;
  first.SBOMDatabasePackages = {pkg("requests", "package supplied by Vorlen/Zolvane (py3.12-requests-2.31.0-r1.spdx.json)")};
  // The package requests is now in both summaries. It is counted once, as verified, because that
  // group comes first.
  second.UnverifiedPackagesList.push_back(pkg("requests"));
  for (int i = 0; i < 12; ++i) second.UnverifiedPackagesList.push_back(pkg(fmt::format("p{:02}", i)));
  const std::string text = FormatPythonVerificationSummary({first, second});
  const std::string rule(60, '=');
  // There are 13 packages, requests and twelve others: 1/13 gives 7.7% and 12/13 gives 92.3%. The
  // file name after the arrow is taken from the brackets in the package's details.
  EXPECT_EQ(text.rfind("\n" + rule + "\nPython Package Verification Summary\n" + rule + "\n✅ Verified (7.7% - 1/13 packages):\n"
                       "  📁 SBOM Database (1 packages):\n    • requests 1.0 → py3.12-requests-2.31.0-r1.spdx.json\n\n"
                       "❌ Unverified (92.3% - 12/13 packages):\n  • p00 1.0 (not found in SBOM database)\n", 0),
            0u)
      << text;
  // Ten of the twelve names are printed, p00 to p09, and the other two are only counted.
  EXPECT_NE(text.find("  • p09 1.0 (not found in SBOM database)\n  ... and 2 more packages (not found in SBOM database)\n" + rule + "\n"),
            std::string::npos)
      << text;
  // Without packages there is no text at all, not even the frame, and no division by zero.
  EXPECT_EQ(FormatPythonVerificationSummary({PythonVerificationSummary{}}), "");
}

TEST(ImageCoverage, FromWhatWasFound) {
  auto nested = [](std::string path, double coverage, std::string coords = "") {
    NestedResult n;
    n.Path = std::move(path);
    n.VerificationCoverage = coverage;
    n.Coordinates = std::move(coords);
    return n;
  };
  Result java;
  java.Details = "No verified artifacts found in container image";
  java.NestedResults = {nested("opt/a.jar", 100), nested("opt/b.WAR", 0), nested("c.whl", 0), nested("lib.zip", 0)};
  // The zip is not counted itself, but the jar inside it is. That makes four artifacts, a.jar,
  // b.WAR, c.whl and d.jar, and one of them verified gives 25%. The capital letters of b.WAR do
  // not matter.
  java.NestedResults.back().NestedResults = {nested("inner/d.jar", 0)};
  applyImageCoverage(java, {});
  EXPECT_EQ(java.VerificationCoverage, 25);
  EXPECT_EQ(java.Details, "25.0% of Java/Python artifacts are Zolvane libraries");

  Result js;
  js.NestedResults = {nested("root/.npm", 50)};
  // The last entry has Maven coordinates and is not counted as a JavaScript package, so one of two
  // gives 50.0%. Counting it would give 66.7%.
  js.NestedResults[0].NestedResults = {nested("ms", 100, "ms@2.1.3"), nested("x", 0, "x@1"), nested("m", 100, "g:a:1")};
  applyImageCoverage(js, {});
  EXPECT_EQ(js.Details, "50.0% of JavaScript packages are Zolvane libraries");

  PythonVerificationSummary none;
  none.UnverifiedPackagesList = {pkg("a")};
  // Starts from a result that already shows 25%. The Python packages take precedence, so one
  // unverified package brings the figure to 0 although a verified jar is still listed.
  Result py = java;
  applyImageCoverage(py, {none});
  EXPECT_EQ(py.VerificationCoverage, 0);
  EXPECT_EQ(py.Details, "No Python packages verified as Zolvane libraries");
}

}  // namespace
