// Saving and extracting VM layers: holes for zero blocks, the three output
// modes, and hostile archives that must not write outside the working
// directory or without bound.
#include "images/vm_layer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "tests/fake/registry/vm_layout.h"

namespace zolva::images::vm {
namespace {

namespace fs = std::filesystem;
using fake::TarEntry;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

ExtractOptions withOutput(std::string output) {
  ExtractOptions o;
  o.output = std::move(output);
  return o;
}

ExtractOptions withLimits(int64_t entries, int64_t bytes) {
  ExtractOptions o;
  o.maxEntries = entries;
  o.maxBytes = bytes;
  return o;
}

// A stream that fails once it reaches its end, as a blob whose digest does
// not match does.
class badDigestReader : public oci::Reader {
 public:
  explicit badDigestReader(std::string data) : inner_(oci::StringReader(std::move(data))) {}
  Result<size_t> Read(char* buf, size_t n) override {
    ZOLVA_ASSIGN_OR_RETURN(size_t k, inner_->Read(buf, n));
    // Zero bytes mean the end of the data, and the error takes the place of that answer. All bytes
    // have been handed out by then, so a caller that stops reading early never learns of the
    // damage.
    if (k == 0) return NewError("digest mismatch: layer is damaged");
    return k;
  }

 private:
  oci::ReaderPtr inner_;
};

// Gives each test a fresh working directory with a sibling named "outside" in which nothing may
// ever appear. The current directory belongs to the whole process, so these tests cannot run on
// parallel threads of one process.
class VMLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. The remove_all after it
    // clears what an earlier run with the same id may have left.
    root_ = fs::temp_directory_path() / ("zolva-vm-layer-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "outside");
    // Remembered before the change, so that TearDown can step out of the tree before deleting it.
    old_ = fs::current_path();
    fs::current_path(root_ / "work");
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(root_);
  }

  // Packs the entries and extracts them into the current directory. notes_ starts empty on each
  // call, but out_ is not cleared and gathers output over all calls of one test.
  Status extract(const std::vector<TarEntry>& entries, ExtractOptions o = {}) {
    notes_.clear();
    o.note = [this](std::string_view s) { notes_ += s; };
    o.out = &out_;
    oci::ReaderPtr layer = oci::StringReader(fake::TarGz(entries));
    return ExtractLayer(*layer, o);
  }

  // Besides the sibling directory this looks at root_/x, which is where an entry named "../x"
  // would land from the working directory.
  bool outsideIsEmpty() const { return fs::is_empty(root_ / "outside") && !fs::exists(root_ / "x"); }

  fs::path root_, old_;
  std::string notes_;
  std::ostringstream out_;
};

TEST_F(VMLayer, ZeroBlocksStayHolesAndTheLengthIsKept) {
  constexpr int64_t kSize = 16 << 20;
  ASSERT_TRUE(extract({fake::File("disk.img", "boot", kSize), fake::File("zeros", "", 1 << 20)}).ok())
      << notes_;
  struct stat st;
  ASSERT_EQ(::stat("disk.img", &st), 0);
  EXPECT_EQ(st.st_size, kSize);
  // st_blocks counts units of 512 bytes. The bound is 64 KiB rather than one exact block, because
  // the allocation size depends on the file system.
  EXPECT_LE(st.st_blocks * 512, 64 * 1024) << "only the first block holds data";
  // The length is given so that the string includes the NUL. The fifth byte thus checks that the
  // padding after "boot" reads back as zero.
  EXPECT_EQ(files::ReadFile("disk.img", files::Confinement::OwnTemporary())->substr(0, 5), std::string("boot\0", 5));
  ASSERT_EQ(::stat("zeros", &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20);
  // A file of nothing but zeros takes no blocks at all, so its length has to be set without
  // writing any data.
  EXPECT_EQ(st.st_blocks, 0);
  // Without an output option the notes give the full path under the working directory. With a
  // named file they repeat the name as it was given.
  EXPECT_EQ(notes_, "Extracted " + (root_ / "work" / "disk.img").string() + "\nExtracted " +
                        (root_ / "work" / "zeros").string() + "\n");
}

TEST_F(VMLayer, StandardOutputAndOneFileOutputs) {
  std::vector<TarEntry> two = {fake::File("a", "first"), fake::File("b", "second")};
  ASSERT_TRUE(extract(two, withOutput("-")).ok());
  // Standard output receives the entries joined in archive order with nothing between them, and no
  // notes are made.
  EXPECT_EQ(out_.str(), "firstsecond");
  EXPECT_EQ(notes_, "");
  ASSERT_TRUE(extract(two, withOutput("disk.img")).ok());
  // Each entry is written to the same file and replaces the one before, so the last one remains,
  // while a note is still made for both.
  EXPECT_EQ(*files::ReadFile("disk.img", files::Confinement::OwnTemporary()), "second");
  EXPECT_EQ(notes_, "Extracted disk.img\nExtracted disk.img\n");
}

TEST_F(VMLayer, HostileArchivesWriteNothingOutside) {
  // The link's target does not exist yet, so writing through the link would create it, and
  // outsideIsEmpty would notice.
  fs::create_symlink(root_ / "outside" / "x", root_ / "work" / "link");
  fs::create_symlink(root_ / "outside", root_ / "work" / "linkdir");
  // "sub" has to exist, or the deep escape could fail merely for a missing directory. From work,
  // sub/../../outside/x leads to root_/outside/x.
  fs::create_directories(root_ / "work" / "sub");
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    std::string error;  // empty: succeeds, the entry skipped
    std::string note;
  } cases[] = {
      {"parent escape", {fake::File("../x", "x")}, "refusing to extract \"../x\": path escapes", ""},
      {"deep escape", {fake::File("sub/../../outside/x", "x")}, "path escapes", ""},
      {"absolute name", {fake::File((root_ / "outside" / "x").string(), "x")}, "failed to create output file", ""},
      {"existing link target", {fake::File("link", "x")}, "refusing to extract \"link\": target ", ""},
      {"link in the parent path", {fake::File("linkdir/x", "x")}, "linkdir in its path is a symlink", ""},
      {"symlink entry", {fake::Special("evil", TarEntry::kSymlink, "/etc/passwd")}, "",
       "Skipping \"evil\": not a regular file\n"},
      {"hard link entry", {fake::Special("hard", TarEntry::kHardlink, "../outside/x")}, "",
       "Skipping \"hard\": not a regular file\n"},
      {"device entry", {fake::Special("null", TarEntry::kCharDevice)}, "", "Skipping \"null\": not a regular file\n"},
      {"missing directory", {fake::File("nodir/x", "x")}, "failed to create output file", ""},
  };
  // All cases share one working directory, so the links made above stay in place. The outside is
  // checked after each case, whether it was refused or skipped, so a stray write is pinned to its
  // entry.
  for (const Case& c : cases) {
    Status s = extract(c.entries);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.what << ": " << s.error().Message();
      EXPECT_EQ(notes_, c.note) << c.what;
    } else {
      ASSERT_FALSE(s.ok()) << c.what;
      EXPECT_TRUE(has(s.error().Message(), c.error)) << c.what << ": " << s.error().Message();
    }
    EXPECT_TRUE(outsideIsEmpty()) << c.what;
  }
  EXPECT_FALSE(fs::exists(root_ / "work" / "evil") || fs::exists(root_ / "work" / "hard") ||
               fs::exists(root_ / "work" / "null"));
  EXPECT_TRUE(fs::is_symlink(root_ / "work" / "link")) << "the link itself is left alone";
}

TEST_F(VMLayer, EntryCountAndTotalBytesAreCapped) {
  std::vector<TarEntry> many;
  for (int i = 0; i < 20; ++i) many.push_back(fake::File("f" + std::to_string(i), "x"));
  Status s = extract(many, withLimits(10, kMaxBytes));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "refusing to extract: the archive holds more than 10 entries");
  // The entries f0 to f9 are within the limit of ten. f10 is the eleventh and must be refused
  // before its file is made.
  EXPECT_FALSE(fs::exists("f10"));

  // The byte limit is for the archive as a whole: 600 bytes fit under 1000, but the second entry
  // would bring the total to 1200. It is turned down before its file is created, so no partial "b"
  // is left.
  s = extract({fake::File("a", "", 600), fake::File("b", "", 600)}, withLimits(kMaxEntries, 1000));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "refusing to extract \"b\": the archive's data exceeds 1000 bytes");
  EXPECT_FALSE(fs::exists("b"));
}

TEST_F(VMLayer, TheDefaultCapRefusesTwentyThousandEntries) {
  std::vector<TarEntry> many(20000);
  // The entries are empty, so the total size stays at zero and only the count can trigger the
  // refusal.
  for (int i = 0; i < 20000; ++i) many[i] = fake::File("f" + std::to_string(i), "", 0);
  Status s = extract(many);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(has(s.error().Message(), "more than 10000 entries")) << s.error().Message();
}

TEST_F(VMLayer, NotGzipAndDamagedDownloads) {
  oci::ReaderPtr plain = oci::StringReader("not a gzip stream");
  Status s = ExtractLayer(*plain, {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "failed to create gzip reader: gzip: invalid header");

  // A flipped byte breaks the decoder part-way; the digest is what failed.
  std::string layer = fake::TarGz({fake::File("disk.img", std::string(100000, 'a'))});
  // XOR with a nonzero value is sure to change the byte. For the digest error to be the one
  // returned, the rest of the layer must still be read after decoding has failed.
  layer[layer.size() / 2] ^= 0x5a;
  badDigestReader damaged(layer);
  s = ExtractLayer(damaged, {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "failed to read layer: digest mismatch: layer is damaged");

  // An intact archive is still read to its end, where the check runs.
  badDigestReader whole(fake::TarGz({fake::File("ok", "x")}));
  s = ExtractLayer(whole, {});
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(has(s.error().Message(), "digest mismatch"));
}

TEST_F(VMLayer, SavingReplacesTheFileOnlyWithAWholeLayer) {
  std::ostringstream out;
  std::string notes;
  auto note = [&](std::string_view s) { notes += s; };
  oci::ReaderPtr good = oci::StringReader("layer bytes");
  ASSERT_TRUE(SaveLayer(*good, "disk.tar.gz", out, note).ok());
  EXPECT_EQ(*files::ReadFile("disk.tar.gz", files::Confinement::OwnTemporary()), "layer bytes");
  EXPECT_EQ(notes, "Wrote disk.tar.gz\n");

  // This reader delivers every byte before it fails, so the damage is known only at the end.
  // Writing straight to disk.tar.gz would have lost the good copy by then.
  badDigestReader bad("other bytes");
  Status s = SaveLayer(bad, "disk.tar.gz", out, note);
  ASSERT_FALSE(s.ok());
  // The layer's fault, not the file's.
  EXPECT_TRUE(has(s.error().Message(), "failed to read layer: digest mismatch")) << s.error().Message();
  EXPECT_EQ(*files::ReadFile("disk.tar.gz", files::Confinement::OwnTemporary()), "layer bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator("."), {}), 1) << "no temporary file is left";

  oci::ReaderPtr toOut = oci::StringReader("raw");
  ASSERT_TRUE(SaveLayer(*toOut, "-", out, note).ok());
  // The two saves to a file used this same stream, so an exact "raw" also shows that they wrote
  // nothing to it.
  EXPECT_EQ(out.str(), "raw");
}

}  // namespace
}  // namespace zolva::images::vm
