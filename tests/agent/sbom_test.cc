/*
 * Checks the path from an image to a package list and on to the comparison of two images. Layer
 * tars built in memory become an image, either directly or through a fake engine's export; the
 * generator merges the layers, reads the package databases it finds, and yields packages and
 * files. The comparison tests skip the images and build their SBOMs by hand, and the last test
 * feeds odd input straight to the single readers.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "agent/analysis/sbom.h"
#include "agent/engine/cli.h"
#include "agent_test_util.h"
#include "base/json.h"
#include "fake/engine/fake_engine.h"
#include "image_fixture.h"

namespace zolva::agent::analysis {
namespace {

using testing::TarItem;

// Records end at a blank line. The P, V and A lines give name, version and architecture; the C and
// o lines are there to be passed over.
constexpr const char* kApk = "C:Q1abc=\nP:musl\nV:1.2.4-r2\nA:x86_64\n\nP:busybox\nV:1.36.1-r15\nA:x86_64\no:busybox\n\n";
// The indented line continues the description and must not be read as a field. The second package
// is removed with its config files left behind, so it must not be listed.
constexpr const char* kDpkg =
    "Package: bash\nStatus: install ok installed\nArchitecture: amd64\nVersion: 5.2.15-2\nDescription: shell\n more text\n\n"
    "Package: removed\nStatus: deinstall ok config-files\nVersion: 1\n";

// An rpm header blob with the tags the reader looks at.
std::string rpmHeader(const std::string& name, const std::string& version, const std::string& release, uint32_t epoch) {
  // The blob is two counts, then the index, then the data. An index entry takes 16 bytes: tag,
  // type, offset into the data, and count. For bash 5.1.8-9.el9 the strings fill 5 + 6 + 6 + 7 =
  // 24 bytes, so the epoch sits at offset 24 and the data is 28 bytes long.
  std::string data, index;
  // Numbers in the header are big-endian: 5 becomes 00 00 00 05.
  auto be = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto addString = [&](uint32_t tag, const std::string& s) {
    // The offset is the size of the data before the string is added, so this line must come before
    // the append.
    index += be(tag) + be(6) + be(static_cast<uint32_t>(data.size())) + be(1);
    data += s + '\0';
  };
  addString(1000, name);
  addString(1001, version);
  addString(1002, release);
  addString(1022, "x86_64");
  while (data.size() % 4) data += '\0';
  // The padding above puts the epoch at a multiple of four, as the format asks of 32-bit values.
  index += be(1003) + be(4) + be(static_cast<uint32_t>(data.size())) + be(1);
  data += be(epoch);
  // The 5 counts the index entries, four strings and the epoch, and must change along with them.
  return be(5) + be(static_cast<uint32_t>(data.size())) + index + data;
}

// Use a directory once: the file name is fixed, so a second call would add its rows to the first
// database.
std::string rpmDatabase(const testing::TempDir& dir, const std::vector<std::string>& blobs) {
  std::string path = dir.path() + "/rpmdb.sqlite";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE Packages (hnum INTEGER PRIMARY KEY AUTOINCREMENT, blob BLOB NOT NULL)", nullptr,
               nullptr, nullptr);
  for (const auto& b : blobs) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Packages (blob) VALUES (?)", -1, &st, nullptr);
    // The length is passed explicitly because the blobs contain zero bytes.
    sqlite3_bind_blob(st, 1, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
  // Closed before the file is read back, so that SQLite is done with it.
  sqlite3_close(db);
  return dir.Read("rpmdb.sqlite");
}

// Keeps the order of the input, so comparing with a list checks the order as well.
std::vector<std::string> names(const std::vector<PackageInfo>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.Type + ":" + p.Name + "@" + p.Version);
  return out;
}

TEST(SBOMTest, LayersWhiteoutsAndDatabases) {
  // Several entries are traps: a path starting with "./", a second Name after the blank line that
  // ends the METADATA headers, and a package.json outside node_modules, which is not an installed
  // package.
  std::string lower = testing::Tar({
      {"etc/", "", TarItem::Dir},
      {"etc/os-release", "NAME=\"Alpine Linux\"\nID=alpine\nVERSION_ID=3.19.1\n"},
      {"./lib/apk/db/installed", kApk},
      {"var/lib/dpkg/status", kDpkg},
      {"usr/lib/libz.so.1", "elf"},
      {"usr/lib/libz.so", "", TarItem::Symlink, "libz.so.1"},
      {"usr/lib/libfoo.so", "elf"},
      {"usr/lib/libsomething.sol", "x"},
      {"opt/old/a", "a"},
      {"opt/old/b", "b"},
      {"tmp/gone", "g"},
      {"usr/lib/python3.11/site-packages/requests-2.31.0.dist-info/METADATA",
       "Metadata-Version: 2.1\nName: requests\nVersion: 2.31.0\n\nName: not-this\n"},
      {"usr/lib/python3.11/site-packages/Flask_Login-0.6.egg-info/PKG-INFO", "Name: Flask_Login\nVersion: 0.6\n"},
      {"app/node_modules/@scope/pkg/package.json", R"({"name":"@scope/pkg","version":"1.0.0"})"},
      {"app/node_modules/left-pad/package.json", R"({"name":"left-pad","version":"1.3.0"})"},
      {"app/package.json", R"({"name":"the-app","version":"0.0.1"})"},
  });
  // The opaque marker hides what lower layers put in opt, but not opt/new from this same layer.
  // The whiteout of the egg-info directory takes the PKG-INFO below it away, so Flask_Login must
  // vanish. The last path climbs out of the root and must be dropped.
  std::string upper = testing::Tar({
      {"opt/.wh..wh..opq", ""},
      {"opt/new", "n"},
      {"tmp/.wh.gone", ""},
      {"usr/lib/python3.11/site-packages/.wh.Flask_Login-0.6.egg-info", ""},
      {"../escape", "x"},
  });
  // Layers go from the base upwards; swapped, the whiteouts would have nothing below them to hide.
  auto img = testing::ImageOf({lower, upper});
  auto sbom = SBOMOfImage(Context::Background(), *img);
  ASSERT_TRUE(sbom.ok()) << sbom.error().Message();

  // The order follows the sorted paths (app, lib, usr, var) rather than the order in the tar.
  // Within one database the records keep their order.
  EXPECT_EQ(names(ListPackages(**sbom, "")),
            (std::vector<std::string>{"npm:@scope/pkg@1.0.0", "npm:left-pad@1.3.0", "apk:musl@1.2.4-r2",
                                      "apk:busybox@1.36.1-r15", "python:requests@2.31.0", "deb:bash@5.2.15-2"}));
  auto apk = ListPackages(**sbom, "apk");
  ASSERT_EQ(apk.size(), 2u);
  EXPECT_EQ(apk[0].PURL, "pkg:apk/alpine/musl@1.2.4-r2?arch=x86_64&distro=alpine-3.19.1");
  auto npm = ListPackages(**sbom, "npm");
  // The scope's @ is escaped because a plain one separates the version.
  EXPECT_EQ(npm[0].PURL, "pkg:npm/%40scope/pkg@1.0.0");
  EXPECT_EQ(ListPackages(**sbom, "python")[0].PURL, "pkg:pypi/requests@2.31.0");
  // The namespace comes from the ID in os-release, so even a deb package is filed under alpine
  // here.
  EXPECT_EQ(ListPackages(**sbom, "deb")[0].PURL, "pkg:deb/alpine/bash@5.2.15-2?arch=amd64&distro=alpine-3.19.1");

  const auto& files = (*sbom)->Files;
  EXPECT_TRUE(files.count("/opt/new"));
  EXPECT_FALSE(files.count("/opt/old/a")) << "an opaque directory hides the layers below";
  EXPECT_FALSE(files.count("/tmp/gone"));
  EXPECT_FALSE(files.count("/usr/lib/libz.so")) << "links are not regular files";
  EXPECT_FALSE(files.count("/escape"));
  EXPECT_FALSE(files.count("/etc")) << "directories are not files";
  EXPECT_TRUE(files.count("/lib/apk/db/installed"));
}

TEST(SBOMTest, RpmDatabase) {
  testing::TempDir dir;
  // An epoch of 0 is left out of the version, while 1 gives "1:3.0.7-27.el9". The last row is too
  // short for the two leading counts and must be skipped without losing the others.
  std::string db = rpmDatabase(dir, {rpmHeader("bash", "5.1.8", "9.el9", 0), rpmHeader("openssl", "3.0.7", "27.el9", 1),
                                     "garbage"});
  auto img = testing::ImageOf({testing::Tar({{"etc/os-release", "ID=\"rhel\"\nVERSION_ID=\"9.4\"\n"},
                                             {"var/lib/rpm/rpmdb.sqlite", db}})});
  auto sbom = SBOMOfImage(Context::Background(), *img);
  ASSERT_TRUE(sbom.ok()) << sbom.error().Message();
  auto rpms = ListPackages(**sbom, "rpm");
  ASSERT_EQ(names(rpms), (std::vector<std::string>{"rpm:bash@5.1.8-9.el9", "rpm:openssl@1:3.0.7-27.el9"}));
  EXPECT_EQ(rpms[1].PURL, "pkg:rpm/rhel/openssl@1:3.0.7-27.el9?arch=x86_64&distro=rhel-9.4");
}

SBOM sbomOf(std::vector<Package> pkgs, std::set<std::string> files) { return SBOM{std::move(pkgs), std::move(files)}; }

TEST(CompareTest, PackagesFilesLibraries) {
  // "dup" appears twice with different types and versions, to settle which entry wins when
  // packages are matched by name.
  SBOM a = sbomOf({{"musl", "1.2.4", "apk", ""}, {"zlib", "1.3", "apk", ""}, {"requests", "2.0", "python", ""},
                   {"dup", "1", "apk", ""}, {"dup", "2", "npm", ""}},
                  {"/usr/lib/libz.so.1", "/usr/lib/libfoo.so", "/usr/lib/libsomething.sol", "/bin/sh"});
  SBOM b = sbomOf({{"musl", "1.2.5", "apk", ""}, {"zlib", "1.3", "apk", ""}, {"dup", "2", "npm", ""}},
                  {"/usr/lib/libz.so.1", "/bin/sh", "/bin/new"});

  auto all = ComparePackages(a, b, "");
  EXPECT_FALSE(all.Match);
  // requests is the one missing, and musl the one that differs. dup adds nothing, since its last
  // entry, version 2, equals the one in b.
  EXPECT_EQ(all.Summary, "Found 1 packages only in original, 0 only in migrated, 1 with different versions");
  ASSERT_EQ(all.Different.size(), 1u);
  EXPECT_EQ(all.Different[0].Name, "musl");
  EXPECT_EQ(all.Different[0].Type, "apk");
  EXPECT_EQ(ComparePackages(a, b, "python").Summary,
            "Found 1 packages only in original, 0 only in migrated, 0 with different versions");
  EXPECT_EQ(ComparePackages(a, b, "npm").Summary, "Images have identical packages") << "the last 'dup' counts";

  auto files = CompareFiles(a, b);
  EXPECT_EQ(files.Summary, "Found 2 files only in original, 1 only in migrated");
  auto libs = CompareLibraries(a, b);
  // CompareFiles also counted libsomething.sol, but ".sol" is not a library suffix, which leaves
  // libfoo.so. /bin/new isn't a library either.
  EXPECT_EQ(libs.Summary, "Found 1 libraries only in original, 0 only in migrated");
  EXPECT_EQ(libs.OriginalOnly, (std::vector<std::string>{"/usr/lib/libfoo.so"}));
  EXPECT_EQ(CompareFiles(a, a).Summary, "Images have identical files");
  EXPECT_EQ(CompareLibraries(b, b).Summary, "Images have identical libraries");
  // An empty list is left out of the JSON instead of being written as an empty array.
  EXPECT_FALSE(ToJSON(CompareFiles(a, a)).contains("original_only"));
}

// Two images exported by the engine, one package apart in version.
TEST(SBOMTest, ImagesFromTheEngineExportAndTheCache) {
  auto layer = [](const std::string& muslVersion) {
    return testing::Tar({{"etc/os-release", "ID=alpine\n"},
                         {"lib/apk/db/installed", "P:musl\nV:" + muslVersion + "\n\nP:zlib\nV:1.3.1-r0\n"},
                         {"usr/lib/libz.so.1", "elf"}});
  };
  fake::FakeEngine engine;
  fake::FakeImage original, migrated;
  original.export_tar = testing::DockerSave("orig:1", {layer("1.2.4-r2")});
  migrated.export_tar = testing::DockerSave("mig:1", {layer("1.2.5-r0"), testing::Tar({{"app/run", "x"}})});
  engine.AddImage("orig:1", original);
  engine.AddImage("mig:1", migrated);
  testing::ScopedEnv host("DOCKER_HOST", engine.host());
  // Points at a CLI that doesn't exist, so the images have to come from the fake engine.
  testing::ScopedEnv cli(docker::kContainerCLIEnv, "/nonexistent/docker");
  testing::CapturedUserOutput shown;

  int generated = 0;
  // The first function builds an SBOM and counts its runs, the second looks up a digest. The
  // lookup fails for mig:1, which must not fail GetOrCreate; that SBOM just can't be found by
  // digest.
  SBOMCache cache(
      [&](const Context& ctx, const std::string& ref) {
        ++generated;
        return GenerateSBOM(ctx, ref);
      },
      [](const std::string& ref) -> Result<std::string> {
        if (ref == "orig:1") return std::string("sha256:orig");
        return NewError("not in a registry");
      });
  auto a = cache.GetOrCreate(Context::Background(), "orig:1");
  ASSERT_TRUE(a.ok()) << a.error().Message();
  auto b = cache.GetOrCreate(Context::Background(), "mig:1");
  ASSERT_TRUE(b.ok()) << b.error().Message();
  auto again = cache.GetOrCreate(Context::Background(), "orig:1");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(generated, 2) << "one SBOM per reference";
  // Compares pointers: the cache hands out the same object, not an equal copy.
  EXPECT_EQ(*again, *a);
  EXPECT_EQ(cache.GetByDigest("sha256:orig"), *a);
  EXPECT_EQ(cache.GetByDigest("sha256:mig"), nullptr);

  EXPECT_EQ(ComparePackages(**a, **b, "").Summary,
            "Found 0 packages only in original, 0 only in migrated, 1 with different versions");
  EXPECT_EQ(CompareLibraries(**a, **b).Summary, "Images have identical libraries");
  // /app/run comes from the second layer of the migrated image, so finding it shows that the
  // export's layers were merged.
  EXPECT_EQ(CompareFiles(**a, **b).MigratedOnly, (std::vector<std::string>{"/app/run"}));
  EXPECT_NE(shown.Text().find(std::string("[exec] ") + kCataloguerName + " orig:1\n"), std::string::npos);
}

TEST(PackageReadersTest, OddInputListsNothing) {
  Distro d;
  // One record has an empty name, and the other has a line without a colon.
  EXPECT_TRUE(ParseApkInstalled("P:\nV:1\n\nno colon here\n", d).empty());
  EXPECT_TRUE(ParseDpkgStatus("Package: x\n", d).empty()) << "no version";
  EXPECT_FALSE(ParsePythonMetadata("Version: 1\n").has_value());
  // A version that is a number rather than a string is refused, not converted.
  EXPECT_FALSE(ParsePackageJSON(R"({"name":"x","version":3})").has_value());
  EXPECT_FALSE(ParsePackageJSON("[").has_value());
  EXPECT_FALSE(ParsePackageJSON(R"({"name":"@scope/","version":"1.0.0"})").has_value()) << "a scope alone";
  // Eight bytes that announce one index entry and a data size of 0xffffffff, far more than is
  // there. The explicit length keeps the leading zero bytes in the string.
  EXPECT_FALSE(ParseRpmHeader(std::string("\x00\x00\x00\x01\xff\xff\xff\xff", 8), d).has_value());
  auto dpkgOnly = ParseDpkgStatus("Package: a\nVersion: 1\n\n", d);
  ASSERT_EQ(dpkgOnly.size(), 1u) << "status.d entries carry no Status";
  // With an empty Distro, the namespace falls back to debian and the qualifiers are left out.
  EXPECT_EQ(dpkgOnly[0].PURL, "pkg:deb/debian/a@1");
}

}  // namespace
}  // namespace zolva::agent::analysis
