// The skill artifact: the exact layer and manifest a folder packs to, and
// the checks Unpack makes before it writes anything.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "oci/io.h"
#include "skills/artifact/artifact.h"
#include "skills/artifact/ustar.h"
#include "skills/lock.h"
#include "support/run_program.h"

namespace zolva::skills::artifact {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& p, std::string_view data, fs::perms perms = fs::perms(0644)) {
  // Making the parents first lets callers name nested paths such as scripts/run.sh in one call.
  // The mode is set after the write because a new file's mode is cut by the umask, and the tests
  // need exact bits.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
  fs::permissions(p, perms);
}

// Gives each test its own temporary directory, removed afterwards. Skills, layer files and unpack
// targets all live under it, so tests can reuse names such as "my-skill" and "dest".
class ArtifactTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir("zolva-skill-artifact"); }
  void TearDown() override { fs::remove_all(dir_); }

  // SKILL.md and an executable scripts/run.sh.
  std::string makeSkill(const std::string& name) {
    fs::path root = fs::path(dir_) / name;
    writeFile(root / "SKILL.md", "---\nname: my-skill\ndescription: d\n---\n");
    // Mode 0700 differs on purpose from the 0755 the packed header is expected to hold: the
    // owner's execute bit decides, and the group bits are not copied.
    writeFile(root / "scripts/run.sh", "#!/bin/sh\necho hi\n", fs::perms(0700));
    return root.string();
  }

  // Returns the bytes of the first layer as stored. Callers parse them as a tar with no
  // decompression step, so the layer has to be plain tar. The read is capped at 1 GiB.
  std::string layerOf(oci::Image& img) {
    auto layers = img.Layers();
    EXPECT_TRUE(layers.ok());
    auto r = (*layers)[0]->Compressed();
    return *oci::ReadAll(**r, 1 << 30);
  }

  std::string dir_;
};

// Runs the system tar as an independent judge of the format. It checks nothing itself; callers
// look at the status first and show err when it is not 0.
testing::ProgramResult runTar(std::vector<std::string> args) {
  testing::ProgramOptions o;
  o.path = "/usr/bin/tar";
  o.args = std::move(args);
  o.clean_env = false;
  return testing::RunProgram(o);
}

// Leaves License, Metadata and AllowedTools unset, so the config blob holds just name and
// description.
Config config(std::string description = "d") { return Config{.Name = "my-skill", .Description = description}; }

// A skill install would refuse is refused when it is packed, naming its
// size and the limit; the first check reads no file's bytes (the files
// here are sparse), the second the tar's own size with its headers.
TEST_F(ArtifactTest, PackingRefusesWhatInstallingWouldRefuse) {
  // The wanted sizes include the 38 bytes of SKILL.md. First case: 20971521 + 38 = 20971559.
  // Second: the files add up to 20971458, under the limit, but the tar takes 1024 for SKILL.md
  // (header and one padded block), 512 + 20971520 for data.bin rounded up to whole blocks, and
  // 1024 for the end marker, 20974080 in all.
  struct Case {
    int64_t size;
    std::string want;
  } cases[] = {
      {kMaxUnpackBytes + 1, "the skill's files add up to 20971559 bytes, more than the 20971520 bytes installing a "
                            "skill accepts"},
      {kMaxUnpackBytes - 100, "the packed skill is 20974080 bytes, more than the 20971520 bytes installing a skill "
                              "accepts"},
  };
  for (const Case& c : cases) {
    std::string skill = makeSkill("big-" + std::to_string(c.size));
    // With scripts/ gone, SKILL.md is the only other file, which keeps the expected sums to two
    // terms.
    fs::remove_all(fs::path(skill) / "scripts");
    const fs::path data = fs::path(skill) / "data.bin";
    writeFile(data, "");
    // Growing an empty file this way sets its length without writing 20 MB of data.
    fs::resize_file(data, static_cast<uintmax_t>(c.size));
    auto img = Pack(skill, config());
    ASSERT_FALSE(img.ok()) << c.size;
    EXPECT_EQ(img.error().Message(), "building content tar: " + c.want);
  }
}

TEST_F(ArtifactTest, PacksTheFolderInByteOrderWithFixedHeaders) {
  std::string skill = makeSkill("my-skill");
  auto img = Pack(skill, config());
  ASSERT_TRUE(img.ok()) << img.error().Message();
  std::string tar = layerOf(**img);
  ustar::Reader r(tar);
  ustar::Entry e;
  std::vector<std::tuple<std::string, char, int64_t>> seen;
  while (*r.Next(&e)) seen.emplace_back(e.header.name, e.header.type, e.header.mode);
  // Byte order puts "SKILL.md" before "scripts/" because 'S' is 0x53 and 's' is 0x73. Directories
  // get an entry of their own, with a trailing slash, ahead of what they contain.
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, char, int64_t>>{
                      {"SKILL.md", '0', 0644}, {"scripts/", '5', 0755}, {"scripts/run.sh", '0', 0755}}));
  // Tar is made of 512-byte blocks, so headers, padded data and the end marker must come to a
  // multiple of 512.
  EXPECT_EQ(tar.size() % 512, 0u);

  // The system tar agrees: modes, owners and the epoch.
  std::string layer = dir_ + "/layer.tar";
  std::ofstream(layer, std::ios::binary) << tar;
  testing::ProgramResult listed = runTar({"-tvf", layer});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "-rw-r--r-- 0/0              38 1970-01-01 00:00 SKILL.md\n"
            "drwxr-xr-x 0/0               0 1970-01-01 00:00 scripts/\n"
            "-rwxr-xr-x 0/0              18 1970-01-01 00:00 scripts/run.sh\n");
}

TEST_F(ArtifactTest, SameContentGivesTheSameManifest) {
  // The two copies sit under different parents, so the manifest must not depend on where the
  // folder is.
  std::string a = makeSkill("a/my-skill");
  std::string b = makeSkill("b/my-skill");
  // Other times, another listing order of creation, other group bits.
  fs::last_write_time(fs::path(b) / "SKILL.md", fs::file_time_type::clock::now() - std::chrono::hours(48));
  // 0600 and the original 0644 both lack an execute bit, so both pack as 0644.
  fs::permissions(fs::path(b) / "SKILL.md", fs::perms(0600));
  auto first = Pack(a, config()), again = Pack(a, config()), copy = Pack(b, config());
  ASSERT_TRUE(first.ok() && again.ok() && copy.ok());
  EXPECT_EQ(*(*first)->RawManifest(), *(*again)->RawManifest());
  EXPECT_EQ(*(*first)->RawManifest(), *(*copy)->RawManifest());
  // Pins every byte that feeds the manifest: tar headers, entry order, config JSON and the
  // manifest's own encoding. A change in any of them gives existing content a new digest and fails
  // here.
  EXPECT_EQ((*first)->Digest()->String(),
            "sha256:ec19c3641eaab4641d7527d1c097d383ec1fa0028f83e13abd5ccc86684debce");
  nlohmann::json m = nlohmann::json::parse(*(*first)->RawManifest());
  EXPECT_EQ(m["config"]["mediaType"], kConfigMediaType);
  EXPECT_EQ(m["layers"].size(), 1u);
  EXPECT_EQ(m["layers"][0]["mediaType"], kLayerMediaType);
  EXPECT_EQ(*(*first)->RawConfigFile(), R"({"name":"my-skill","description":"d"})");
}

TEST_F(ArtifactTest, SkipsLinksAndTheTopLevelHardenedRecord) {
  std::string skill = makeSkill("my-skill");
  fs::path root(skill);
  fs::create_symlink("SKILL.md", root / "link.md");
  fs::create_symlink("scripts", root / "linked-dir");
  // Made as a directory, so leaving the record out must also drop the "inner" file below it. The
  // same name under sub/ is ordinary content and is kept.
  fs::create_directories(root / ".hardened-artifact.json");
  writeFile(root / ".hardened-artifact.json/inner", "x");
  writeFile(root / "sub/.hardened-artifact.json", "{}");
  fs::create_directories(root / "empty");
  // Opening a pipe for reading blocks until a writer appears, so packing has to tell it by its
  // type rather than try to read it.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
  auto listed = PackedFiles(skill);
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  // This list holds regular files only: "empty" is absent here although the tar below has an
  // "empty/" entry. The hardened record is in neither list, while links and the pipe are reported
  // as skipped.
  EXPECT_EQ(listed->files, (std::vector<std::string>{"SKILL.md", "scripts/run.sh", "sub/.hardened-artifact.json"}));
  EXPECT_EQ(listed->skipped, (std::vector<std::string>{"link.md", "linked-dir", "pipe"}));
  auto img = Pack(skill, config());
  ASSERT_TRUE(img.ok());
  std::string tar = layerOf(**img);
  ustar::Reader r(tar);
  ustar::Entry e;
  std::vector<std::string> names;
  while (*r.Next(&e)) names.push_back(e.header.name);
  EXPECT_EQ(names, (std::vector<std::string>{"SKILL.md", "empty/", "scripts/", "scripts/run.sh", "sub/",
                                             "sub/.hardened-artifact.json"}));
  // link.md still points at the removed name, and does not count as a SKILL.md. The rfind at
  // position 0 is a prefix test, leaving the rest of the message open.
  fs::remove(root / "SKILL.md");
  EXPECT_EQ(PackedFiles(skill).error().Message().rfind("SKILL.md not found: ", 0), 0u);
}

TEST_F(ArtifactTest, LongNamesSplitOrGoToAPaxRecord) {
  std::string skill = makeSkill("my-skill");
  // A ustar header has 100 bytes for the name and 155 for a prefix, joined at a slash. This path
  // is 211 bytes but splits into 120 and 90, so it fits; the 200 bytes of "huge" have no slash to
  // split at and need a PAX record.
  std::string deep = std::string(120, 'd') + "/" + std::string(90, 'f');
  std::string huge = std::string(200, 'g');
  writeFile(fs::path(skill) / deep, "1");
  writeFile(fs::path(skill) / huge.substr(0, 200), "2");
  writeFile(fs::path(skill) / "é.txt", "3");
  auto img = Pack(skill, config());
  ASSERT_TRUE(img.ok()) << img.error().Message();
  std::string layer = dir_ + "/layer.tar", out = dir_ + "/out";
  std::ofstream(layer, std::ios::binary) << layerOf(**img);
  // tar -C needs an existing directory, whereas Unpack below creates "ours" itself.
  fs::create_directories(out);
  auto r = runTar({"-xf", layer, "-C", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(fs::path(out) / deep));
  EXPECT_TRUE(fs::exists(fs::path(out) / huge));
  EXPECT_TRUE(fs::exists(fs::path(out) / "é.txt"));
  // And our own reader folds the same headers back.
  EXPECT_TRUE(Unpack(**img, dir_ + "/ours", files::Confinement::OwnTemporary()).ok());
  EXPECT_TRUE(fs::exists(fs::path(dir_) / "ours" / huge));
}

TEST_F(ArtifactTest, DescriptionAnnotationAndOptionalConfigMembers) {
  std::string skill = makeSkill("my-skill");
  // Packs with the given description and returns the annotation the manifest carries for it.
  auto annotation = [&](const std::string& description) {
    auto img = Pack(skill, config(description));
    return nlohmann::json::parse(*(*img)->RawManifest())["annotations"]["org.opencontainers.image.description"]
        .get<std::string>();
  };
  std::string exact;
  // Each é is two bytes in UTF-8, so this is 256 characters in 512 bytes. It comes back whole,
  // which shows that the limit counts characters.
  for (int i = 0; i < 256; ++i) exact += "é";
  EXPECT_EQ(annotation(exact), exact);
  std::string longer = exact + "x";
  // At 257 characters the text is cut to 253 plus three dots, 256 again. The 253 * 2 is the byte
  // length of that cut, which falls between characters and not inside one.
  EXPECT_EQ(annotation(longer), exact.substr(0, 253 * 2) + "...");

  Config c{.Name = "",
           .Description = "<&>",
           .License = "MIT",
           .Metadata = std::make_shared<const skillspec::MetadataMap>(
               skillspec::MetadataMap{{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}}),
           .AllowedTools = "Read"};
  EXPECT_EQ(*encodeConfig(c),
            R"({"name":"","description":"\u003c\u0026\u003e","license":"MIT","metadata":{"a":{"y":2,"z":1},"b":1},"allowed-tools":"Read"})");
  auto img = Pack(skill, c);
  auto back = ParseConfigBlob(**img);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Description, "<&>");
  ASSERT_TRUE(back->Metadata);
  EXPECT_EQ(back->Metadata->at("a")["y"], 2);
  // Member names match whatever their case, and the unknown "other" is ignored.
  auto img2 = oci::StaticImage("{}", R"({"NAME":"x","Allowed-Tools":"Read","other":1})", {});
  EXPECT_EQ(ParseConfigBlob(*img2)->Name, "x");
  EXPECT_EQ(ParseConfigBlob(*img2)->AllowedTools, "Read");
}

// A layer stream of the given entries (data given in full).
std::string tarOf(const std::vector<std::pair<ustar::Header, std::string>>& entries) {
  // The header's size is used as given and not worked out from the data, so a test can declare
  // 20971521 bytes and supply none.
  std::string out;
  ustar::Writer w(out);
  for (const auto& [h, data] : entries) {
    EXPECT_TRUE(w.WriteHeader(h).ok());
    w.Write(data);
    w.EndEntry();
  }
  w.Close();
  return out;
}

// Calls the tar step directly, without the manifest check that Unpack makes first. Pass written to
// collect path and content of what was written; null when that is not wanted.
Status extract(const std::string& tar, const std::string& dest, Written* written = nullptr) {
  oci::ReaderPtr r = oci::StringReader(tar);
  return extractTar(*r, dest, files::Confinement::OwnTemporary(), written);
}

// One PAX record: its length counts its own digits.
std::string paxRecord(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  // Starts from a one-digit guess and grows until the count includes its own digits. For path=xy
  // the body is 9 bytes: 10 would need 2 + 9 = 11, so the loop moves on to 11, which fits, giving
  // "11 path=xy". Counting up also copes when the added digits make the number itself longer.
  size_t n = body.size() + 1;
  while (std::to_string(n).size() + body.size() != n) ++n;
  return std::to_string(n) + body;
}

// A PAX header names the next entry and its link target; a name or target
// holding a NUL is refused, as Go's reader refuses it (no header could
// carry it whole).
TEST(UstarTest, PaxPathAndLinkpathRecords) {
  struct Case {
    // records is the raw body of the PAX entry; name and linkname are what the next entry should
    // then read as, and are not looked at when refused is set. Strings holding a NUL are built
    // with an explicit length, since a plain literal would end at the NUL.
    std::string records, name, linkname;
    bool refused;
  } cases[] = {
      {paxRecord("path", std::string(120, 'p')), std::string(120, 'p'), "short", false},
      {paxRecord("linkpath", std::string(120, 't')), "link", std::string(120, 't'), false},
      {paxRecord("path", std::string("twenty\0bytes-name..", 20)), "", "", true},
      {paxRecord("linkpath", std::string("to\0", 3)), "", "", true},
      // A record's length is a decimal count of at most what is left.
      {"11 path=xy\n", "xy", "short", false},
      {"12 path=xy\n", "", "", true},
      {"00014 path=xy\n", "xy", "short", false},
      {"+11 path=x\n", "", "", true},
      {"99999999999999999999 path=x\n", "", "", true},
      {paxRecord("size", "99999999999999999999"), "", "", true},
  };
  // Of the handwritten lengths, "12" claims one byte more than there is; "00014" is right, as the
  // zeros count towards the 14 bytes; "+11" is numerically right but refused for its sign; the
  // twenty nines overflow 64 bits, as does the size record.
  for (const Case& c : cases) {
    const ustar::Header pax{"PaxHeaders.0/link", 'x', 0644, static_cast<int64_t>(c.records.size())};
    // Each accepted record replaces one of "link" and "short"; the other must come through from
    // this header unchanged.
    const ustar::Header link{"link", ustar::kTypeSymlink, 0777, 0, 0, "short"};
    std::string tar = tarOf({{pax, c.records}, {link, ""}});
    ustar::Reader r(tar);
    ustar::Entry e;
    // One call takes in both the PAX entry and the link it describes, so the type checked below is
    // the link's and not 'x'.
    auto more = r.Next(&e);
    if (c.refused) {
      ASSERT_FALSE(more.ok()) << c.records;
      EXPECT_EQ(more.error().Message(), "archive/tar: invalid tar header");
      continue;
    }
    ASSERT_TRUE(more.ok() && *more) << c.records;
    EXPECT_EQ(e.header.name, c.name);
    EXPECT_EQ(e.header.linkname, c.linkname);
    EXPECT_EQ(e.header.type, ustar::kTypeSymlink);
  }
  // What the writer puts in a PAX record reads back.
  const ustar::Header far{std::string(200, 'n'), ustar::kTypeSymlink, 0777, 0, 0, std::string(150, 'l')};
  std::string tar = tarOf({{far, ""}});
  ustar::Reader r(tar);
  ustar::Entry e;
  ASSERT_TRUE(*r.Next(&e));
  EXPECT_EQ(e.header.name, far.name);
  EXPECT_EQ(e.header.linkname, far.linkname);
}

TEST_F(ArtifactTest, UnpackRefusesBeforeWritingAnything) {
  // The first case puts a good entry before the bad one: ok.txt must not be written either, so the
  // whole stream is checked before the first write. "big" is refused on its declared size alone,
  // and the run of zeros on the stream's length, though zero blocks normally mark the end of a
  // tar.
  struct Case {
    std::string tar, error;
  } cases[] = {
      {tarOf({{{"ok.txt", '0', 0644, 1}, "1"}, {{"../x", '0', 0644, 1}, "x"}}),
       "malformed skill artifact: path escapes target dir: \"../x\""},
      {tarOf({{{"/x", '0', 0644, 1}, "x"}}), "malformed skill artifact: path escapes target dir: \"/x\""},
      {tarOf({{{"a/../../x", '0', 0644, 1}, "x"}}), "malformed skill artifact: path escapes target dir: \"a/../../x\""},
      {tarOf({{{"big", '0', 0644, kMaxUnpackBytes + 1}, ""}}), "skill artifact files exceed 20971520 byte limit"},
      {std::string(kMaxUnpackBytes + 1, '\0'), "skill artifact tar stream exceeds 20971520 byte limit"},
      {std::string(512, 'x'), "reading tar: archive/tar: invalid tar header"},
  };
  for (const Case& c : cases) {
    std::string dest = dir_ + "/dest";
    Status s = extract(c.tar, dest);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Message(), c.error);
    EXPECT_FALSE(fs::exists(dest)) << c.error;
  }
}

TEST_F(ArtifactTest, UnpackAcceptsAStreamOfExactlyTheLimit) {
  // 1536 is one 512-byte header plus the 1024-byte end marker. What remains is a multiple of 512,
  // so no padding is added and the stream lands exactly on the limit.
  std::string tar = tarOf({{{"data", '0', 0644, kMaxUnpackBytes - 1536}, std::string(kMaxUnpackBytes - 1536, 'x')}});
  ASSERT_EQ(tar.size(), static_cast<size_t>(kMaxUnpackBytes));
  EXPECT_TRUE(extract(tar, dir_ + "/dest").ok());
  EXPECT_EQ(fs::file_size(dir_ + "/dest/data"), static_cast<uintmax_t>(kMaxUnpackBytes - 1536));
}

// Files are made 0755 when the header gives an execute bit, else 0644,
// less the umask: an archive's own bits (writable by all, set-id) are never
// taken over.
TEST_F(ArtifactTest, UnpackWritesPlainFiles0644Or0755LessTheUmaskWhateverTheHeaderSays) {
  std::string tar = tarOf({{{"secret", '0', 0600, 1}, "s"},
                           {{"open", '0', 0777, 1}, "o"},
                           {{"sticky", '0', 04755, 1}, "x"},
                           {{"shared", '0', 0666, 1}, "g"},
                           {{"link", '2', 0777, 0}, ""},
                           {{"d/", '5', 0700, 0}, ""}});
  // The wanted modes are 0755 or 0644 with the umask's bits removed: under 077, 0755 becomes 0700
  // and 0644 becomes 0600. The link entry becomes a regular file and gets 0644 as its base
  // although its header says 0777.
  struct Case {
    mode_t umask;
    std::map<std::string, mode_t> modes;
  } cases[] = {
      {022, {{"secret", 0644}, {"open", 0755}, {"sticky", 0755}, {"shared", 0644}, {"link", 0644}}},
      {077, {{"secret", 0600}, {"open", 0700}, {"sticky", 0700}, {"shared", 0600}, {"link", 0600}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ + "/dest");
    // The umask belongs to the whole process. It is restored before the first ASSERT, which
    // returns early on failure and would otherwise leave it set for later tests.
    mode_t old = ::umask(c.umask);
    Status s = extract(tar, dir_ + "/dest");
    ::umask(old);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    for (const auto& [name, want] : c.modes) {
      struct stat st;
      // lstat does not follow links, so a real symlink here would fail the regular file check. The
      // 07777 mask below keeps the set-id bits in view, which is how "sticky" shows that it lost
      // its 04000.
      ASSERT_EQ(::lstat((dir_ + "/dest/" + name).c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
      EXPECT_EQ(st.st_mode & 07777, want) << name << " under umask " << std::oct << c.umask;
    }
    struct stat d;
    ASSERT_EQ(::lstat((dir_ + "/dest/d").c_str(), &d), 0);
    EXPECT_TRUE(S_ISDIR(d.st_mode));
  }
}

// What an unpacking says it wrote hashes as the folder it wrote does: a
// path given twice holds its last bytes, links and special entries are
// files, and what lies below .git or node_modules is left out of both.
TEST_F(ArtifactTest, WhatUnpackingWroteHashesAsTheFolderItWrote) {
  // Several entries, a/b/c.txt among them, have no entry for their parent directory, so unpacking
  // must create it. "./d//e/../f" is cleaned to d/f, and that is the key written must use for the
  // hash to match the folder's.
  std::string tar = tarOf({{{"SKILL.md", '0', 0644, 2}, "v1"},
                           {{"a/", '5', 0755, 0}, ""},
                           {{"a/b/c.txt", '0', 0755, 3}, "abc"},
                           {{"SKILL.md", '0', 0644, 2}, "v2"},
                           {{"a/.git/config", '0', 0644, 1}, "g"},
                           {{"node_modules/x/y.js", '0', 0644, 1}, "n"},
                           {{"b/.git", '0', 0644, 1}, "f"},
                           {{"b/node_modules", '0', 0644, 1}, "m"},
                           {{"Zeta", '0', 0644, 1}, "z"},
                           {{"\xc3\xa9t\xc3\xa9/a", '0', 0644, 1}, "e"},
                           {{"link", '2', 0777, 0}, ""},
                           {{"./d//e/../f", '0', 0644, 1}, "d"}});
  Written written;
  Status s = extract(tar, dir_ + "/dest", &written);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(written.at("SKILL.md"), "v2");
  EXPECT_EQ(written.at("d/f"), "d");
  Result<std::string> folder = FolderHash(dir_ + "/dest");
  ASSERT_TRUE(folder.ok()) << folder.error().Message();
  EXPECT_EQ(*FilesHash(written), *folder);
  // Dropping one file must change the hash; otherwise the equality above would prove little.
  written.erase("Zeta");
  EXPECT_NE(*FilesHash(written), *folder);
}

TEST_F(ArtifactTest, UnpackChecksTheManifestFirst) {
  std::string tar = tarOf({{{"SKILL.md", '0', 0644, 1}, "x"}});
  auto layer = oci::StaticLayer(tar, kLayerMediaType);
  std::string digest = layer->Digest()->String();
  // Builds a manifest that differs from a good one in just the config type or the layer count.
  // Each extra layer repeats the same descriptor.
  auto manifest = [&](const std::string& configType, int layers) {
    nlohmann::json m = {{"schemaVersion", 2}, {"mediaType", kManifestMediaType},
                        {"config", {{"mediaType", configType}, {"size", 2}, {"digest", "sha256:" + std::string(64, '0')}}},
                        {"layers", nlohmann::json::array()}};
    for (int i = 0; i < layers; ++i) m["layers"].push_back({{"mediaType", kLayerMediaType}, {"size", tar.size()}, {"digest", digest}});
    return m.dump();
  };
  auto other = oci::StaticImage(manifest("application/vnd.oci.image.config.v1+json", 1), "{}", {layer});
  EXPECT_EQ(Unpack(*other, dir_ + "/d", files::Confinement::OwnTemporary()).error().Message(),
            "not a skill artifact: config media type is \"application/vnd.oci.image.config.v1+json\" (expected "
            "\"application/vnd.zolvane.skill.v1+json\")");
  // The manifest lists two layers while the image is given one, so the count in the message is the
  // manifest's.
  auto two = oci::StaticImage(manifest(kConfigMediaType, 2), "{}", {layer});
  EXPECT_EQ(Unpack(*two, dir_ + "/d", files::Confinement::OwnTemporary()).error().Message(), "unexpected layer count 2 (expected 1)");
  // Both refusals must leave the target uncreated; this has to be checked before the accepted
  // image unpacks to the same path.
  EXPECT_FALSE(fs::exists(dir_ + "/d"));
  auto one = oci::StaticImage(manifest(kConfigMediaType, 1), "{}", {layer});
  EXPECT_TRUE(Unpack(*one, dir_ + "/d", files::Confinement::OwnTemporary()).ok());
  EXPECT_TRUE(fs::exists(dir_ + "/d/SKILL.md"));
}

}  // namespace
}  // namespace zolva::skills::artifact
