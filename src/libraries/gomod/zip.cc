/*
 * Packs a module's source directory into a zip and computes the "h1:" hash of such zips.
 * CreateFromDir checks path and version, walks the tree for candidates, filters and validates them
 * as a set, then streams each file into the archive while hashing the same bytes. HashZip goes the
 * other way, reading an existing zip's entries and hashing their content. Both end in Hash1, which
 * sorts the name and digest pairs, so the hash depends on names and contents but not on
 * compression, timestamps or entry order.
 */
#include "libraries/gomod/zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/files.h"
#include "base/gotext.h"
#include "libraries/gomod/module.h"

namespace zolva::gomod {

namespace {

// Size of the read buffers; a buffer passed to copyFile must hold this many bytes.
constexpr size_t kChunk = 256 * 1024;

struct Candidate {
  std::string rel;  // slash-separated, relative to the module root
  // Size seen by the walk. It goes into the size limits and the zip entry's header, and copyFile
  // fails if the file no longer matches it.
  int64_t size = 0;
  bool regular = true;
};

std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

bool isVCSDir(const std::string& name) { return name == ".bzr" || name == ".git" || name == ".hg" || name == ".svn"; }

// Entries of `dir` by name, as Go's directory walk takes them.
Result<std::vector<std::string>> sortedNames(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return Errorf("open {}: {}", dir, std::strerror(errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d.get())) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  // readdir gives no fixed order; sorting by bytes keeps the entry order, and with it the zip, the
  // same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

// The files of the tree below `root`, links and irregular files left out,
// VCS folders and folders holding a go.mod (nested modules) not entered.
Status walk(const Context& ctx, const std::string& root, const std::string& rel, std::vector<Candidate>& out) {
  // Checked once per folder, since the walk recurses through here.
  if (ctx.Done()) return ctx.Err();
  const std::string here = rel.empty() ? root : root + "/" + rel;
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> names, sortedNames(here));
  for (const std::string& name : names) {
    const std::string r = join(rel, name), full = here + "/" + name;
    struct stat st {};
    // lstat describes a link itself rather than its target, so links to files and folders both
    // fall through to the regular-file test and are dropped.
    if (::lstat(full.c_str(), &st) != 0) return Errorf("lstat {}: {}", full, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) {
      if (isVCSDir(name)) continue;
      struct stat mod {};
      // The test is made on sub-folders only, so the go.mod of the root does not exclude the
      // module itself. A folder that happens to be named go.mod does not count.
      if (::lstat((full + "/go.mod").c_str(), &mod) == 0 && !S_ISDIR(mod.st_mode)) continue;
      ZOLVA_RETURN_IF_ERROR(walk(ctx, root, r, out));
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    out.push_back({r, static_cast<int64_t>(st.st_size), true});
  }
  return OkStatus();
}

// True for files in packages below a vendor folder. At the top, "vendor/a/b.go" leaves "a/b.go"
// and is vendored, while "vendor/modules.txt" leaves no slash and is kept. For a deeper vendor
// folder the fixed offset leaves the slash that ends "/vendor/" in the rest, so "x/vendor/foo.go"
// leaves "/foo.go" and counts as vendored too.
bool isVendoredPackage(std::string_view name) {
  size_t i = 0;
  if (gotext::HasPrefix(name, "vendor/")) {
    i = 7;
  } else if (name.find("/vendor/") != std::string_view::npos) {
    // The offset Go uses (not the one after "/vendor/"): module checksums
    // depend on it.
    i = 8;
  } else {
    return false;
  }
  return name.substr(i).find('/') != std::string_view::npos;
}

// Case-folds a path into a comparison key; the result is never used as a file name. utf8proc
// allocates the buffer, which must be freed here, and text it cannot map falls back to plain
// lower-casing.
std::string fold(std::string_view s) {
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
                   &folded, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_STABLE));
  if (n < 0) return gotext::ToLower(s);
  std::string out(reinterpret_cast<char*>(folded), static_cast<size_t>(n));
  std::free(folded);
  return out;
}

// Finds paths that would clash on a file system that ignores case. It keeps state across calls, so
// one checker must see all the files of a zip.
class CollisionChecker {
 public:
  // Records the path and then, by recursion, each of its parent folders. After "a/x", checking
  // "A/y" accepts the file but fails on its parent: "A" folds to "a", which was first spelled "a".
  Status check(const std::string& p, bool isDir) {
    const std::string key = fold(p);
    auto it = seen_.find(key);
    if (it != seen_.end()) {
      if (p != it->second.first) {
        return Errorf("case-insensitive file name collision: {} and {}", gotext::Quote(it->second.first),
                      gotext::Quote(p));
      }
      // Reached with identical spelling. A folder seen again is normal, since each file in it
      // records it; a file seen again, or a name used as both, is an error.
      if (isDir != it->second.second) return Errorf("entry {} is both a file and a directory", gotext::Quote(p));
      if (!isDir) return Errorf("multiple entries for file {}", gotext::Quote(p));
    } else {
      seen_.emplace(key, std::make_pair(p, isDir));
    }
    const size_t slash = p.rfind('/');
    if (slash != std::string::npos) return check(p.substr(0, slash), true);
    return OkStatus();
  }

 private:
  // Folded path to its first spelling and whether it was a folder.
  std::map<std::string, std::pair<std::string, bool>> seen_;
};

// The files that go into the zip, or every reason they cannot.
Result<std::vector<Candidate>> checkFiles(const std::vector<Candidate>& files) {
  std::map<std::string, bool> haveGoMod;  // folder with its trailing "/"
  for (const Candidate& f : files) {
    const size_t slash = f.rel.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : f.rel.substr(0, slash + 1);
    // Other spellings count as well: "sub/GO.MOD" marks "sub/" as a nested module, which walk,
    // looking for the exact name, may have entered.
    if (gotext::ToLower(f.rel.substr(dir.size())) == "go.mod") haveGoMod[dir] = true;
  }
  // Climbs the parent folders: "sub/a/b.go" tries "sub/a/", then "sub/". The root's key "" is
  // never tried, so the main go.mod excludes nothing.
  auto inSubmodule = [&](std::string p) {
    for (;;) {
      const size_t slash = p.rfind('/');
      if (slash == std::string::npos) return false;
      const std::string dir = p.substr(0, slash + 1);
      if (haveGoMod.count(dir)) return true;
      p = dir.substr(0, dir.size() - 1);
    }
  };
  std::vector<Candidate> valid;
  std::vector<std::string> invalid;
  CollisionChecker collisions;
  int64_t left = kMaxZipFile;
  bool tooLarge = false;
  for (const Candidate& f : files) {
    const std::string& p = f.rel;
    // Skipped before validation, so a bad name in a vendored package or nested module does not
    // fail the zip.
    if (isVendoredPackage(p) || inSubmodule(p) || p == ".hg_archival.txt") continue;
    if (Status s = CheckFilePath(p); !s.ok()) {
      invalid.push_back(p + ": " + s.error().Message());
      continue;
    }
    // Only a root file can match here, since p is the whole path; the root go.mod must be spelled
    // exactly so.
    if (gotext::ToLower(p) == "go.mod" && p != "go.mod") {
      invalid.push_back(p + ": go.mod files must have lowercase names");
      continue;
    }
    if (Status s = collisions.check(p, false); !s.ok()) {
      invalid.push_back(p + ": " + s.error().Message());
      continue;
    }
    // Subtracting only what fits keeps left from going negative, and comparing against the
    // remainder avoids summing sizes that could overflow.
    if (f.size <= left) {
      left -= f.size;
    } else {
      tooLarge = true;
    }
    if (p == "go.mod" && f.size > kMaxGoMod) {
      invalid.push_back(fmt::format("{}: go.mod file too large (max size is {} bytes)", p, kMaxGoMod));
      continue;
    }
    if (p == "LICENSE" && f.size > kMaxLICENSE) {
      invalid.push_back(fmt::format("{}: LICENSE file too large (max size is {} bytes)", p, kMaxLICENSE));
      continue;
    }
    valid.push_back(f);
  }
  // The total limit is reported alone, ahead of the reasons collected for single files.
  if (tooLarge) return Errorf("module source tree too large (max size is {} bytes)", kMaxZipFile);
  if (!invalid.empty()) return NewError(gotext::Join(invalid, "\n"));
  return valid;
}

struct ArchiveDeleter {
  // Freeing also closes a still open archive, but its result is lost here; the success path
  // therefore closes explicitly first.
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Two lower-case digits per byte, high half first: 0xaf becomes "af". The digests enter the h1
// hash as this text, so the letter case matters.
std::string hex(const unsigned char* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

class Sha256Stream {
 public:
  Sha256Stream() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void add(const void* data, size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  // Finishes the digest, so it may be called once, with no add after it. hexDigest goes through
  // here, so use one or the other.
  std::string raw() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), out, &n);
    return std::string(reinterpret_cast<char*>(out), n);
  }
  std::string hexDigest() {
    const std::string r = raw();
    return hex(reinterpret_cast<const unsigned char*>(r.data()), r.size());
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx_;
};

Error archiveError(archive* a, std::string_view what) {
  // The error string can be null when libarchive recorded no message.
  const char* why = archive_error_string(a);
  return Errorf("{}: {}", what, why ? why : "libarchive failed");
}

// Streams one file into the open zip entry, hashing what it writes; the
// file must still have the size it was checked with.
Result<std::string> copyFile(const Context& ctx, archive* a, const std::string& path, int64_t size, char* buf,
                             const files::Confinement& within) {
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd opened, files::OpenRegular(path, within.NoFinalLink()));
  // Ownership moves from opened to closer, which closes the descriptor on every return below.
  const int fd = opened.release();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  Sha256Stream sha;
  int64_t total = 0;
  for (;;) {
    if (ctx.Done()) return ctx.Err();
    const ssize_t n = ::read(fd, buf, kChunk);
    // A read interrupted by a signal is retried, after another look at the context.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errorf("read {}: {}", path, std::strerror(errno));
    if (n == 0) break;
    total += n;
    // Tested before the bytes are written, because the entry's header has already declared size.
    if (total > size) return Errorf("{}: file grew while the module was packed", path);
    sha.add(buf, static_cast<size_t>(n));
    if (archive_write_data(a, buf, static_cast<size_t>(n)) != n) return archiveError(a, "writing module zip");
  }
  // Reaching the end early would leave the entry shorter than its header says.
  if (total != size) return Errorf("{}: file shrank while the module was packed", path);
  return sha.hexDigest();
}

}  // namespace

Result<std::string> Hash1(std::vector<std::pair<std::string, std::string>> entries) {
  // Sorting by name makes the hash independent of the order the entries arrive in.
  std::sort(entries.begin(), entries.end());
  Sha256Stream summary;
  for (const auto& [name, digest] : entries) {
    // Each entry is one line of the summary, so a newline in a name could pass for the start of
    // another entry.
    if (name.find('\n') != std::string::npos) return NewError("dirhash: filenames with newlines are not supported");
    const std::string line = digest + "  " + name + "\n";
    summary.add(line.data(), line.size());
  }
  // The raw digest bytes are encoded, not their hex form as in the lines above.
  return "h1:" + base64::Encode(summary.raw());
}

Result<ZipWritten> CreateFromDir(const Context& ctx, int fd, std::string_view modulePath, std::string_view version,
                                 const std::string& dir) {
  // Runs before the disk is touched, so a bad path or version writes nothing to fd.
  ZOLVA_RETURN_IF_ERROR(Check(modulePath, version));
  std::vector<Candidate> found;
  ZOLVA_RETURN_IF_ERROR(walk(ctx, dir, "", found));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<Candidate> files, checkFiles(found));
  std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
  if (!a) return NewError("writing module zip: libarchive is not available");
  if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
      archive_write_set_options(a.get(), "zip:compression=deflate,zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
      archive_write_open_fd(a.get(), fd) != ARCHIVE_OK) {
    return archiveError(a.get(), "writing module zip");
  }
  const std::string prefix = std::string(modulePath) + "@" + std::string(version) + "/";
  std::vector<std::pair<std::string, std::string>> hashed;
  hashed.reserve(files.size());
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (const Candidate& f : files) {
    std::unique_ptr<archive_entry, EntryDeleter> e(archive_entry_new());
    const std::string name = prefix + f.rel;
    archive_entry_set_pathname_utf8(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    // Must be set before the header is written; copyFile then has to deliver exactly this many
    // bytes.
    archive_entry_set_size(e.get(), f.size);
    // A fixed time: the same tree always gives the same zip.
    archive_entry_set_mtime(e.get(), 315532800, 0);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return archiveError(a.get(), "writing module zip");
    // Every file is the walk's, below the module's folder: it stays there.
    ZOLVA_ASSIGN_OR_RETURN(std::string digest, copyFile(ctx, a.get(), dir + "/" + f.rel, f.size, buf.get(),
                                                        files::Confinement::Within(dir)));
    // The name is hashed with its "<path>@<version>/" prefix, just as HashZip reads it back from
    // the entry.
    hashed.emplace_back(name, std::move(digest));
  }
  // Closing writes the zip's central directory, without which the file is unusable, so its failure
  // has to be reported before a hash is returned.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return archiveError(a.get(), "writing module zip");
  ZOLVA_ASSIGN_OR_RETURN(std::string hash, Hash1(std::move(hashed)));
  return ZipWritten{std::move(hash), static_cast<int64_t>(files.size())};
}

Result<std::string> HashZip(const std::string& path) {
  // A read archive, released by archive_read_free rather than the write deleter above.
  std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
  if (!a) return NewError("reading module zip: libarchive is not available");
  archive_read_support_format_zip_seekable(a.get());
  Result<files::UniqueFd> fd = files::OpenRegular(path, files::Confinement::OfNamed(path));
  if (!fd.ok()) return Wrapf(fd.error(), "opening {}", path);
  if (archive_read_open_fd(a.get(), fd->get(), kChunk) != ARCHIVE_OK) {
    return archiveError(a.get(), "opening " + path);
  }
  std::vector<std::pair<std::string, std::string>> entries;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  archive_entry* e = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return archiveError(a.get(), "reading " + path);
    Sha256Stream sha;
    for (;;) {
      // Returns 0 at the end of the current entry, not of the whole zip, so each entry gets its
      // own digest.
      const la_ssize_t n = archive_read_data(a.get(), buf.get(), kChunk);
      if (n < 0) return archiveError(a.get(), "reading " + path);
      if (n == 0) break;
      sha.add(buf.get(), static_cast<size_t>(n));
    }
    // The entry belongs to the archive and is reused by the next header read, so the name is
    // copied now.
    const char* name = archive_entry_pathname(e);
    entries.emplace_back(name ? name : "", sha.hexDigest());
  }
  return Hash1(std::move(entries));
}

}  // namespace zolva::gomod
