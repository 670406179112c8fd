// The zip extractor against archives written here with libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "libraries/verify/extractor.h"

namespace {

using namespace zolva;
namespace fs = std::filesystem;

// The mode carries both the file type and the permission bits. The data of a link is its target,
// and that of a folder is ignored.
struct ZipEntry {
  std::string name;
  std::string data;
  mode_t mode = AE_IFREG | 0644;
};

std::string zipBytes(const std::vector<ZipEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_zip_set_compression_deflate(a);
  // libarchive writes into this fixed 1 MiB block, so the compressed entries of a test have to fit
  // in it.
  std::vector<char> buf(1 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const ZipEntry& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_mode(en, e.mode);
    if ((e.mode & AE_IFMT) == AE_IFLNK) archive_entry_set_symlink(en, e.data.c_str());
    // A link or folder declares size 0, in step with the write below that gives content to regular
    // files alone.
    archive_entry_set_size(en, (e.mode & AE_IFMT) == AE_IFREG ? static_cast<la_int64_t>(e.data.size()) : 0);
    archive_write_header(a, en);
    if ((e.mode & AE_IFMT) == AE_IFREG) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  // Closing writes the central directory, so the count in used is final only after this, and the
  // bytes are copied out last.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

class Extract : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a literal.
    char tmpl[] = "/tmp/zolva-extract-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    target_ = dir_ + "/out";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream is closed at the end of its statement, so the archive is complete on disk
  // before the path is returned.
  std::string write(const std::string& bytes) {
    const std::string path = dir_ + "/in.zip";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  extractor::Extraction run(const std::string& bytes, std::vector<extractor::Option> opts = {}) {
    opts.push_back(extractor::WithVerbose(true));
    // The log is appended to and not reset, so a second run in one test adds its lines to those of
    // the first.
    opts.push_back(extractor::WithLog([this](const std::string& l) { log_ += l; }));
    return extractor::NewExtractor(opts).ExtractZipFile(write(bytes), target_);
  }
  // Gives the relative path of whatever is not a folder, so a link that slipped through would show
  // up too. A target that was not created counts as empty.
  std::set<std::string> written() const {
    std::set<std::string> out;
    if (!fs::exists(dir_ + "/out")) return out;
    for (auto& e : fs::recursive_directory_iterator(target_)) {
      if (!e.is_directory()) out.insert(fs::relative(e.path(), target_).string());
    }
    return out;
  }
  std::string dir_, target_, log_;
};

TEST_F(Extract, ContainsEveryEntryAndKeepsRegularFilesOnly) {
  auto got = run(zipBytes({{"../evil.txt", "e"},
                           {"..data", "d"},
                           {"a/../b.txt", "b"},
                           {"__MACOSX/._a.txt", "fork"},
                           {"__MACOSX/a.txt", "a"},
                           {"bin/tool", "#!", AE_IFREG | 04755},
                           {"link", "/etc/passwd", AE_IFLNK | 0777},
                           {"dir/", "", AE_IFDIR | 0755}}));
  ASSERT_FALSE(got.error) << got.error.Message();
  EXPECT_EQ(written(), (std::set<std::string>{"b.txt", "__MACOSX/a.txt", "bin/tool"}));
  ASSERT_EQ(got.files.size(), 3u);
  EXPECT_EQ(got.files[0].Path, "a/../b.txt") << "entry order, stored names";
  EXPECT_EQ(got.files[0].FullPath, target_ + "/b.txt");
  EXPECT_EQ(got.files[2].Size, 2);
  struct stat st;
  ASSERT_EQ(::stat((target_ + "/bin/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755) << "set-id bits are dropped";
  ASSERT_EQ(::stat((target_ + "/b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644);
  EXPECT_NE(log_.find("Warning: Skipping potential path traversal: ../evil.txt\n"), std::string::npos) << log_;
  EXPECT_NE(log_.find("Warning: Skipping potential path traversal: ..data\n"), std::string::npos) << log_;
  extractor::CleanupExtractedFiles(got.files);
  EXPECT_TRUE(written().empty());
}

TEST_F(Extract, LimitsAndRefusals) {
  // The files hold 1, 2 and 3000 bytes, 3003 in all, so each limit below is crossed by this one
  // archive.
  const std::string three = zipBytes({{"a", "1"}, {"b", "22"}, {"c", std::string(3000, 'c')}});
  auto sized = run(three, {extractor::WithMaxFileSize(2)});
  ASSERT_FALSE(sized.error);
  EXPECT_EQ(written(), (std::set<std::string>{"a", "b"})) << "the size limit is inclusive";
  EXPECT_NE(log_.find("Warning: Skipping file exceeding size limit: c (3000 bytes)\n"), std::string::npos);
  // Without this the files a and b of the first run would still be there when the next checks
  // expect an empty target.
  fs::remove_all(target_);

  // One entry too many fails the whole archive, whereas an oversized file is only skipped.
  auto entries = run(three, {extractor::WithMaxEntries(2)});
  EXPECT_EQ(entries.error.Message(), "failed to open zip file: more than 2 entries");
  EXPECT_TRUE(written().empty()) << "a refused archive writes nothing";

  auto bytes = run(three, {extractor::WithMaxTotalBytes(2000)});
  EXPECT_EQ(bytes.error.Message(), "failed to open zip file: its files expand to more than 2000 bytes");
  EXPECT_TRUE(written().empty());

  auto notZip = run("plain text, no archive");
  EXPECT_NE(notZip.error.Message().find("failed to open zip file: not a valid zip file"), std::string::npos)
      << notZip.error.Message();

  // Method 97 names a compression the reader does not have.
  std::string odd = zipBytes({{"a", std::string(100, 'a')}});
  // The method number sits 8 bytes into a local file header and 10 bytes into a central directory
  // record. Both copies are changed so that they agree, and the high byte stays 0.
  for (size_t at = odd.find("PK\x03\x04"); at != std::string::npos; at = odd.find("PK\x03\x04", at + 1)) odd[at + 8] = 97;
  for (size_t at = odd.find("PK\x01\x02"); at != std::string::npos; at = odd.find("PK\x01\x02", at + 1)) odd[at + 10] = 97;
  auto unsupported = run(odd);
  ASSERT_TRUE(unsupported.error);
  EXPECT_NE(unsupported.error.Message().find("unsupported compression"), std::string::npos)
      << unsupported.error.Message();
}

}  // namespace
