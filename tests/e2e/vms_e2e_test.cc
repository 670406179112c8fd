// `zolva vms list` and `zolva vms get` as a user meets them: the built
// program against the fake platform (groups, repositories and tags, which
// refuse any bearer but the cached token) and the fake OCI registry serving
// VM images: a top index, per-platform indexes and typed artifact manifests
// of one gzip tar layer.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/registry/fake_registry.h"
#include "tests/fake/registry/registry_api.h"
#include "tests/fake/registry/vm_layout.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using fake::TarEntry;
using fake::VMArtifact;


// Overlapping matches are counted, because the search resumes one character past the start of the
// last match: "aa" occurs twice in "aaa". The tests pass non-empty parts; an empty one would match
// at each position and give the length plus one.
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Gives a test its own folder, two fake platform servers and a fake registry, with the
// organization "acme" and its repository "vm1" in place. A tag lives in two places that know
// nothing of each other: registry_ answers the platform's listing, oci_ serves the manifests. A
// test fills both through publish(), or one alone to make them disagree, then runs the program
// with zolva() and checks its output, the work folder and the recorded calls.
class VMsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-vms-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    token_ = UnsignedTestJWT(kAudience);
    // The token demanded here must be the one SeedAccessToken caches below, under the audience
    // that zolva() passes; otherwise the program's listing calls would be refused.
    registry_.state.RequireBearer(token_);
    // The server is handed plain pointers, so registry_ and groups_ keep ownership and have to
    // outlive api_.
    std::vector<grpc::Service*> services = registry_.Services();
    services.push_back(&groups_);
    api_ = fake::StartFakePlatform(services);
    issuer_ = fake::StartFakePlatform();
    // A fatal failure in SetUp makes gtest skip the test body, so zolva() does not dereference a
    // null server. TearDown still runs, and reset() on a null pointer does nothing.
    ASSERT_TRUE(api_ && issuer_);
    SeedAccessToken(dir_, kAudience, token_);
    acme_ = groups_.AddOrganization("acme").uid();
    vm1_ = registry_.state.AddRepo(acme_, "vm1").uid();
  }
  void TearDown() override {
    // The server stops before the services it points to are destroyed along with the fixture.
    api_.reset();
    issuer_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // A tag in both the platform's listing and the registry.
  fake::VMImage publish(const std::string& tag, const std::vector<fake::VMPlatform>& platforms) {
    // The digest of the top index ties the two sides together: the platform lists it for the tag,
    // and the registry serves the manifests under it.
    fake::VMImage image = fake::PutVMImage(oci_, "acme/vm1", tag, platforms);
    registry_.state.AddTag(vm1_, tag, image.index);
    return image;
  }

  // Starts a new process per call, so successive calls share just what is on disk under dir_ and
  // what the fakes hold. Relative output paths land in dir_/work.
  ProgramResult zolva(std::vector<std::string> args) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api",      api_->url(),    "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
              "--registry", "https://" + oci_.host(), "--audience", kAudience};
    // The connection flags come first and the subcommand after them, so a test's own trailing -o
    // stays with its command.
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }

  std::string work(const std::string& name) const { return dir_ + "/work/" + name; }

  std::string dir_, token_, acme_, vm1_;
  fake::iam::GroupsService groups_;
  fake::registry::RegistryAPI registry_;
  fake::FakeRegistry oci_;
  // Declared after the services, so that these are destroyed first, members being destroyed in
  // reverse order.
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
};

TEST_F(VMsE2E, TreeShowsDigestsTagsPlatformsAndArtifactTypes) {
  std::string disk = fake::TarGz({fake::File("disk.img", "boot")});
  // The false on the kernel artifact leaves out its type annotation, which is what the "[unknown]"
  // count below relies on.
  fake::VMImage image = publish("latest", {{"arm64", {fake::Artifact("disk", disk), fake::Artifact("kernel", fake::TarGz({fake::File("vmlinuz")}), false)}},
                                           {"amd64", {fake::Artifact("disk", disk)}}});
  // The second tag is added by hand on both sides, so that it points at the digest "latest"
  // already has.
  oci_.AddTags("acme/vm1", {"stable"}, image.index);
  registry_.state.AddTag(vm1_, "stable", image.index);
  // A tag whose manifest is a plain image is not a VM: no platforms, no warning.
  std::string plain = oci_.PutManifest("acme/vm1", R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","layers":[]})",
                                       "application/vnd.oci.image.manifest.v1+json", "plain");
  registry_.state.AddTag(vm1_, "plain", plain);
  // This digest was not put in the registry, so fetching its manifest fails while the listing
  // still exits 0. The deprecated mark serves the table check further down.
  registry_.state.AddTag(vm1_, "gone", "sha256:" + std::string(64, 'e')).set_deprecated(true);

  auto r = zolva({"vms", "list", "acme/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "[" + oci_.host() + "/acme]")) << r.out;
  EXPECT_TRUE(has(r.out, "[vm1]")) << r.out;
  // The counts follow from one index, two tags and two platforms. The digest is printed once; each
  // platform appears once per tag, so twice; "disk" is in both platforms under both tags, 2 x 2 =
  // 4; the untyped kernel is in arm64 alone, 1 x 2 = 2.
  EXPECT_EQ(count(r.out, image.index), 1) << "two tags on one digest share its node:\n" << r.out;
  EXPECT_TRUE(has(r.out, "latest") && has(r.out, "stable")) << r.out;
  EXPECT_EQ(count(r.out, "linux/arm64"), 2) << "each tag has its own platform subtree:\n" << r.out;
  EXPECT_EQ(count(r.out, "linux/amd64"), 2) << r.out;
  EXPECT_EQ(count(r.out, "[disk]"), 4) << r.out;
  EXPECT_EQ(count(r.out, "[unknown]"), 2) << "the artifact without a type annotation:\n" << r.out;
  EXPECT_EQ(count(r.out, "Warning"), 0) << r.out;
  // The warning belongs on stderr, which keeps stdout clean for whatever reads the tree.
  EXPECT_EQ(count(r.err, "Warning: failed to fetch manifest for vm1:gone: "), 1) << r.err;

  auto table = zolva({"vms", "list", "acme/", "-o", "table"});
  ASSERT_EQ(table.status, 0) << table.err;
  // The space after the tag shows that the cell ends there, without a digest or a longer tag name
  // following.
  EXPECT_TRUE(has(table.out, oci_.host() + "/acme/vm1:latest ")) << table.out;
  EXPECT_FALSE(has(table.out, ":gone")) << "deprecated tags stay out of the table";

  auto terse = zolva({"vms", "list", "acme/vm1:stable", "-o", "terse"});
  ASSERT_EQ(terse.status, 0) << terse.err;
  // An exact comparison: "latest" shares this digest, yet a reference with a tag must yield that
  // one tag's line and nothing more.
  EXPECT_EQ(terse.out, oci_.host() + "/acme/vm1:stable@" + image.index + "\n");
  // The recorded calls pile up over the runs, so the last one is from the terse run just made.
  // Another list command placed in between would change what is checked here.
  auto tags = registry_.state.Calls("ListTags");
  ASSERT_FALSE(tags.empty());
  auto req = nlohmann::json::parse(tags.back().request_json);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(req["uidp"], (nlohmann::json{{"childrenOf", vm1_}})) << "a named repository is listed by itself";
  EXPECT_EQ(tags.back().Metadata("authorization"), "Bearer " + token_);
}

TEST_F(VMsE2E, CSVJSONAndRefusals) {
  // Names chosen to need CSV quoting: a comma forces quotes around the field, and a quote inside
  // is doubled, so a"b becomes "a""b". Neither tag has a manifest in the registry, and the CSV and
  // JSON listings still succeed.
  std::string odd = registry_.state.AddRepo(acme_, "vm,2").uid();
  registry_.state.AddTag(odd, "a\"b", "sha256:" + std::string(64, 'a'));
  registry_.state.AddTag(vm1_, "latest", "sha256:" + std::string(64, 'b'));

  auto csv = zolva({"vms", "list", "acme/", "-o", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(Lines(csv.out)[0], "Organization,Repo,Tag,Digest,LastUpdated");
  EXPECT_TRUE(has(csv.out, "\nacme,\"vm,2\",\"a\"\"b\",sha256:")) << csv.out;

  auto json = zolva({"vms", "list", "acme/", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc.size(), 2u);
  // "vm,2" was created after "vm1" but comes first, so the output does not follow creation order.
  // Byte order gives this result: a comma (0x2C) sorts before "1" (0x31).
  EXPECT_EQ(doc[0]["repo"]["name"], "vm,2");

  // The code is not the exit status, which is 1 in all four cases. It decides whether the usage
  // line is expected too: 6 wants it, 0 leaves it unchecked.
  struct Case {
    std::vector<std::string> args;
    std::string error;
    int code;
  } cases[] = {
      {{"vms", "list", "acme/vm1@sha256:" + std::string(64, 'b'), "-o", "json"},
       "filtering by digest is not supported, please use a tag name", 6},
      {{"vms", "list", "--root", "-o", "json"}, "ref must contain a / if --root is provided", 6},
      {{"vms", "list", "acme/vm1:nope", "-o", "json"}, "no VMs found matching tag \"nope\"", 0},
      {{"vms", "list", "acme/nothing", "-o", "json"}, "no VMs found matching repo \"nothing\"", 0},
  };
  for (const Case& c : cases) {
    auto r = zolva(c.args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.out, "") << c.error;
    // With exceptions turned off, text that is not JSON gives a discarded value, so the assertion
    // below fails with the raw stderr instead of the parse throwing.
    auto err = nlohmann::json::parse(r.err, nullptr, false);
    ASSERT_TRUE(err.is_object()) << r.err;
    EXPECT_TRUE(has(err.value("error", ""), c.error)) << r.err;
    // An invalid argument carries the usage line.
    if (c.code == 6) {
      EXPECT_TRUE(has(err.value("error", ""), "\n\nzolva vms list [REFERENCE]")) << r.err;
    }
  }
  auto markdown = zolva({"vms", "list", "acme/", "-o", "markdown"});
  EXPECT_EQ(markdown.status, 1);
  EXPECT_TRUE(has(markdown.err, "format option \"markdown\" is not implemented")) << markdown.err;
}

TEST_F(VMsE2E, GetExtractsSparselyOrSavesTheLayer) {
  // 32 MiB, of which the file helper is given four bytes of content; the rest of the disk is
  // zeros.
  constexpr int64_t kDisk = 32 << 20;
  std::string layer = fake::TarGz({fake::File("disk.img", "MBR!", kDisk)});
  publish("latest", {{"amd64", {fake::Artifact("disk", layer)}},
                     {"arm64", {fake::Artifact("disk", fake::TarGz({fake::File("disk.img", "ARM")}))}}});

  // No platform is named here, and the checks below expect the amd64 disk: its size and its "MBR!"
  // start, not the three bytes "ARM".
  auto x = zolva({"vms", "get", "acme/vm1:latest", "disk", "-x"});
  ASSERT_EQ(x.status, 0) << x.err;
  // The message holds the resolved path, so the expected one is made canonical in case the
  // temporary folder is itself reached through a link.
  EXPECT_EQ(x.err, "Extracted " + fs::canonical(dir_ + "/work").string() + "/disk.img\n");
  struct stat st;
  ASSERT_EQ(::stat(work("disk.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kDisk);
  // st_blocks counts units of 512 bytes. Written in full, the disk would take 33554432 / 512 =
  // 65536 of them; the limit of 64 KiB allows 128.
  EXPECT_LE(st.st_blocks * 512, 64 * 1024) << "zero blocks are holes";
  EXPECT_EQ(files::ReadFile(work("disk.img"), files::Confinement::OwnTemporary())->substr(0, 4), "MBR!");

  auto arm = zolva({"vms", "get", "acme/vm1:latest", "disk", "-x", "--platform", "linux/arm64", "-o", "-"});
  ASSERT_EQ(arm.status, 0) << arm.err;
  // With "-o -" the file's bytes go to stdout, and the exact match proves that no progress message
  // is mixed in.
  EXPECT_EQ(arm.out, "ARM");

  auto saved = zolva({"vms", "get", "acme/vm1:latest", "disk"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.err, "Wrote disk.tar.gz\n");
  // Without -x the layer is kept compressed, byte for byte as the registry served it, under the
  // artifact type plus ".tar.gz".
  EXPECT_EQ(*files::ReadFile(work("disk.tar.gz"), files::Confinement::OwnTemporary()), layer);

  // The command's own -o is a path: "json" names a file, and errors stay text.
  auto named = zolva({"vms", "get", "acme/vm1:latest", "disk", "-o", "json"});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(*files::ReadFile(work("json"), files::Confinement::OwnTemporary()), layer);
  auto missing = zolva({"vms", "get", "acme/vm1:latest", "nope", "-o", "json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(has(missing.err, "no manifest found with artifact type \"nope\"")) << missing.err;
  EXPECT_FALSE(nlohmann::json::parse(missing.err, nullptr, false).is_object()) << missing.err;

  auto badPlatform = zolva({"vms", "get", "acme/vm1:latest", "disk", "--platform", "linux"});
  EXPECT_TRUE(has(badPlatform.err, "invalid platform format: linux (expected os/arch)")) << badPlatform.err;
  auto noTag = zolva({"vms", "get", "acme/vm1", "disk"});
  EXPECT_TRUE(has(noTag.err, "tag or digest is required in reference")) << noTag.err;
}

// The saved layer lands in the checkout the user stands in: a link there,
// at the file the command picks or at the one -o names, or on the way to
// it, is followed only while it stays inside; one that leads out is refused
// by name before anything is created, and the file outside keeps its bytes.
TEST_F(VMsE2E, ASavedLayerNeverLeavesTheCheckoutThroughALink) {
  std::string layer = fake::TarGz({fake::File("vmlinuz", "KERNEL")});
  publish("v1", {{"amd64", {fake::Artifact("kernel", layer)}}});
  // Sits beside the work folder, so a link in work with the target "../victim/..." resolves to it.
  const std::string victim = dir_ + "/victim";
  struct Case {
    std::string label, link, target;
    std::vector<std::string> output;  // the -o argument, if any
    std::string refused;              // the path the refusal names; empty: written inside
  } cases[] = {
      {"the picked file is a link out", "kernel.tar.gz", "../victim/bashrc", {}, "kernel.tar.gz"},
      {"-o names a link out", "out.bin", "../victim/bashrc", {"-o", "out.bin"}, "out.bin"},
      {"a dangling link out", "kernel.tar.gz", "../victim/new", {}, "kernel.tar.gz"},
      {"a folder on the way leads out", "dl", "../victim", {"-o", "dl/kernel.tar.gz"}, "dl/kernel.tar.gz"},
      {"a link inside is written through", "inner.bin", "sub/real.bin", {"-o", "inner.bin"}, ""},
  };
  for (const Case& c : cases) {
    // Both folders are rebuilt for each case, since a link or file left by the one before would
    // upset the count of entries in victim. The folder "sub" must exist for the link that stays
    // inside.
    fs::remove_all(dir_ + "/work");
    fs::remove_all(victim);
    fs::create_directories(dir_ + "/work/sub");
    fs::create_directories(victim);
    ASSERT_TRUE(files::WriteFileAtomic(victim + "/bashrc", "victim", 0644, files::Confinement::OwnTemporary()).ok());
    // The target need not exist when the link is made: "../victim/new" and "sub/real.bin" both
    // dangle at this point.
    fs::create_symlink(c.target, work(c.link));
    std::vector<std::string> args = {"vms", "get", "acme/vm1:v1", "kernel"};
    args.insert(args.end(), c.output.begin(), c.output.end());
    auto r = zolva(args);
    if (c.refused.empty()) {
      ASSERT_EQ(r.status, 0) << c.label << ": " << r.err;
      EXPECT_EQ(*files::ReadFile(work("sub/real.bin"), files::Confinement::OwnTemporary()), layer) << c.label;
      // The link must still be a link: replacing it by a rename would also store the layer, but in
      // the wrong place.
      EXPECT_TRUE(fs::is_symlink(work(c.link))) << c.label;
    } else {
      EXPECT_EQ(r.status, 1) << c.label;
      // The refusal repeats the path as the user would write it, such as "dl/kernel.tar.gz", and
      // not where the link leads.
      EXPECT_TRUE(has(r.err, "refusing to write " + c.refused + ": it is a link that leaves the project")) << c.label << ": " << r.err;
    }
    EXPECT_EQ(*files::ReadFile(victim + "/bashrc", files::Confinement::OwnTemporary()), "victim") << c.label;
    // The one entry is bashrc. A second would be the new target, a layer saved through the folder
    // link, or a leftover temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), {}), 1) << c.label << ": nothing made outside";
  }
}

TEST_F(VMsE2E, HostileOrDamagedLayersWriteNothingOutside) {
  fs::create_directories(dir_ + "/outside");
  // The link's target does not exist, so an extraction that followed it would create "owned" and
  // fail the emptiness check at the end.
  fs::create_symlink(dir_ + "/outside/owned", work("trap"));
  struct Case {
    std::string type;
    std::vector<TarEntry> entries;
    std::string message;
    int status;
  } cases[] = {
      {"escape", {fake::File("../outside/x", "x")}, "refusing to extract \"../outside/x\": path escapes", 1},
      {"link-target", {fake::File("trap", "x")}, "refusing to extract \"trap\": target ", 1},
      {"device", {fake::Special("null", TarEntry::kCharDevice), fake::Special("sym", TarEntry::kSymlink, "/etc")},
       "Skipping \"null\": not a regular file\nSkipping \"sym\": not a regular file\n", 0},
  };
  std::vector<VMArtifact> artifacts;
  // The case's type doubles as the artifact type, so one image holds all the archives and each run
  // picks its own by name.
  for (const Case& c : cases) artifacts.push_back(fake::Artifact(c.type, fake::TarGz(c.entries)));
  // Twice the limit of 10000 entries, each an empty file, so it is the number of entries that gets
  // refused and not their size.
  std::vector<TarEntry> many(20000);
  for (int i = 0; i < 20000; ++i) many[i] = fake::File("f" + std::to_string(i), "", 0);
  artifacts.push_back(fake::Artifact("many", fake::TarGz(many)));
  artifacts.push_back(fake::Artifact("damaged", fake::TarGz({fake::File("d", std::string(200000, 'z'))})));
  fake::VMImage image = fake::PutFlatVMImage(oci_, "acme/vm1", "latest", artifacts);
  // Corrupts the last layer, which is "damaged" because it was pushed last. An artifact added
  // after it would be corrupted in its place.
  oci_.CorruptBlob(image.layers.back());

  for (const Case& c : cases) {
    auto r = zolva({"vms", "get", "acme/vm1:latest", c.type, "-x"});
    EXPECT_EQ(r.status, c.status) << c.type << ": " << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << c.type << ": " << r.err;
  }
  auto many20k = zolva({"vms", "get", "acme/vm1:latest", "many", "-x"});
  EXPECT_EQ(many20k.status, 1);
  EXPECT_TRUE(has(many20k.err, "refusing to extract: the archive holds more than 10000 entries")) << many20k.err;

  auto damaged = zolva({"vms", "get", "acme/vm1:latest", "damaged", "-x"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_TRUE(has(damaged.err, "failed to read layer: ")) << damaged.err;
  // The error has to mention the digest: the bytes that arrive no longer match the one in the
  // manifest.
  EXPECT_TRUE(has(damaged.err, "digest")) << damaged.err;
  auto damagedSave = zolva({"vms", "get", "acme/vm1:latest", "damaged"});
  EXPECT_EQ(damagedSave.status, 1);
  EXPECT_FALSE(fs::exists(work("damaged.tar.gz"))) << "a damaged download leaves no file";

  // Checked after all the runs, so one look covers the "../outside/x" entry, the link and the
  // other archives.
  EXPECT_TRUE(fs::is_empty(dir_ + "/outside"));
  EXPECT_TRUE(fs::is_symlink(work("trap")));
}

// A layer is read to the size its manifest declares and no further: a
// registry that streams on past it (chunked without end, or under a
// Content-Length of 10^15) ends the command at once, naming that size, with
// no file left; a declared size past what any VM image holds is refused
// before its download is asked for.
TEST_F(VMsE2E, ALayerIsReadToItsDeclaredSizeAndNoFurther) {
  std::vector<VMArtifact> artifacts = {fake::Artifact("chunked", fake::TarGz({fake::File("disk", "c")})),
                                       fake::Artifact("long", fake::TarGz({fake::File("disk", "l")})),
                                       fake::Artifact("huge", fake::TarGz({fake::File("disk", "h")}))};
  // Changes the size the manifest declares, not the layer itself. The value still fits a signed
  // 64-bit integer, so the refusal comes from the limit and not from reading the number.
  artifacts[2].declaredSize = 1000000000000000000;  // 10^18
  fake::VMImage image = fake::PutFlatVMImage(oci_, "acme/vm1", "latest", artifacts);
  // Layers are addressed by their place in the artifacts list: 0 is "chunked", 1 is "long" and 2
  // is "huge".
  oci_.StreamPastBlob(image.layers[0]);
  oci_.StreamPastBlob(image.layers[1], 1000000000000000);  // 10^15
  const std::string declared = std::to_string(artifacts[0].layer.size());

  for (const std::string type : {"chunked", "long"}) {
    for (bool extract : {false, true}) {
      std::vector<std::string> args = {"vms", "get", "acme/vm1:latest", type};
      if (extract) args.push_back("-x");
      auto r = zolva(args);
      EXPECT_EQ(r.status, 1) << type << ": " << r.err;
      const std::string size = type == "chunked" ? declared : std::to_string(artifacts[1].layer.size());
      // The size named is the manifest's. For "long" the Content-Length of 10^15 is above the 2^40
      // limit too, but its declared size is small, so the run must end with this message and not
      // the limit's.
      EXPECT_TRUE(has(r.err, "more than the declared " + size + " bytes")) << type << ": " << r.err;
      EXPECT_FALSE(fs::exists(work(type + ".tar.gz"))) << type;
    }
  }
  // Forgets the requests of the runs above, so the loop below looks at those for "huge" alone.
  oci_.ClearRequests();
  auto huge = zolva({"vms", "get", "acme/vm1:latest", "huge"});
  EXPECT_EQ(huge.status, 1);
  // The limit is 2^40 bytes, 1 TiB.
  EXPECT_TRUE(has(huge.err, "of 1000000000000000000 bytes exceeds the 1099511627776-byte limit")) << huge.err;
  // Manifests may be fetched, since the declared size is read from them; what must not appear is a
  // path holding the layer's digest.
  for (const fake::RecordedRequest& req : oci_.Requests())
    EXPECT_EQ(req.path.find(image.layers[2]), std::string::npos) << "the blob was asked for: " << req.path;
  // Nothing but what the extractions wrote ("disk") stands in the folder.
  for (const auto& entry : fs::directory_iterator(dir_ + "/work"))
    EXPECT_EQ(entry.path().filename(), "disk") << entry.path();
}

}  // namespace
}  // namespace zolva::testing
