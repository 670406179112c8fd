/*
 * Unpacks an APK, read as a run of gzip members that each hold a tar, into a temporary root and
 * then analyses what landed there. analyzeApk makes the root and sets the limits, and UnpackApk
 * reads the members in file order through one byte limiter and one writer, gathering nested
 * archive paths and metadata indicators in ApkContents. Once unpacking is over,
 * analyzeExtractedArtifacts adds nested results for the archives, then the virtual environments,
 * then the site-packages folders. Reaching a cap ends the reading but keeps what was already
 * unpacked, whereas a damaged tar or a failed write fails the analysis.
 */
#include "libraries/verify/apk.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/gotext.h"
#include "base/limitio.h"
#include "base/sanitize.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/coverage.h"
#include "libraries/verify/extraction_root.h"
#include "libraries/verify/filetypes.h"
#include "libraries/verify/python_env.h"
#include "libraries/verify/tar_entries.h"
#include "libraries/verify/worker_pool.h"

namespace zolva::analyzer {

namespace {

constexpr std::string_view kNoApkVerification = "No verification detected in APK package";

// The gzip members of one file, read one at a time: a member's end is the
// end of the stream until NextMember starts the following one on the bytes
// already buffered.
class GzipMembers : public limitio::Reader {
 public:
  explicit GzipMembers(int fd) : fd_(fd), in_(kApkReadBuffer, '\0') {}
  ~GzipMembers() override {
    if (open_) inflateEnd(&z_);
  }
  GzipMembers(const GzipMembers&) = delete;
  GzipMembers& operator=(const GzipMembers&) = delete;

  // Starts the next member; false at the end of the file. Bytes that are
  // not a gzip header are an error.
  zolva::Result<bool> NextMember() {
    // The two magic bytes may straddle a refill, so one buffered byte is not enough to judge. No
    // byte left is a clean end of the file; a single trailing byte is an invalid header.
    while (z_.avail_in < 2) {
      ZOLVA_ASSIGN_OR_RETURN(size_t got, fill());
      if (got == 0) break;
    }
    if (z_.avail_in == 0) return false;
    if (z_.avail_in < 2 || z_.next_in[0] != 0x1f || z_.next_in[1] != 0x8b) return NewError("gzip: invalid header");
    // Adding 16 to the window bits makes zlib expect a gzip wrapper. inflateReset leaves next_in
    // and avail_in alone, so bytes buffered beyond the previous member become the start of this
    // one.
    const int rc = open_ ? inflateReset(&z_) : inflateInit2(&z_, 16 + MAX_WBITS);
    if (rc != Z_OK) return Errorf("gzip: {}", z_.msg ? z_.msg : "cannot start the decompressor");
    open_ = true;
    memberDone_ = false;
    return true;
  }

  limitio::ReadResult Read(char* buf, size_t size) override {
    limitio::ReadResult r;
    if (memberDone_ || size == 0) {
      r.eof = memberDone_;
      return r;
    }
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    // avail_out is a 32-bit count in zlib, so a larger size is cut to 1 GiB before the cast; the
    // caller simply gets a shorter read.
    const uInt want = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    z_.avail_out = want;
    // inflate can consume header bytes without producing output, so this repeats until at least
    // one byte is out or the member ends. A zero count without eof would otherwise look like the
    // end to the tar reader.
    while (z_.avail_out == want && !memberDone_) {
      if (z_.avail_in == 0) {
        auto got = fill();
        if (!got.ok()) {
          r.err = got.error();
          return r;
        }
        // The file ended inside a member: a truncated stream must be an error, not an eof.
        if (*got == 0) {
          r.err = NewError("unexpected EOF");
          return r;
        }
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // Z_BUF_ERROR only means that no progress was possible with the present buffers, and the
        // next round refills them.
        memberDone_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        r.err = Errorf("gzip: {}", z_.msg ? z_.msg : "invalid data");
        return r;
      }
    }
    r.n = want - z_.avail_out;
    // The last bytes of a member are returned with eof false; the following call finds memberDone_
    // set and reports the end.
    r.eof = r.n == 0 && memberDone_;
    return r;
  }

 private:
  // Refills the buffer after what is left in it; the count read.
  zolva::Result<size_t> fill() {
    // The unread tail moves to the front so that new bytes follow it. Callers come here with fewer
    // than two bytes left; on a full buffer the read would have size zero, and its 0 would pass
    // for the end of the file.
    if (z_.avail_in > 0 && z_.next_in != reinterpret_cast<Bytef*>(in_.data())) {
      std::memmove(in_.data(), z_.next_in, z_.avail_in);
    }
    for (;;) {
      const ssize_t n = ::read(fd_, in_.data() + z_.avail_in, in_.size() - z_.avail_in);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Errorf("read: {}", std::strerror(errno));
      z_.next_in = reinterpret_cast<Bytef*>(in_.data());
      z_.avail_in += static_cast<uInt>(n);
      return static_cast<size_t>(n);
    }
  }

  int fd_;
  std::string in_;
  z_stream z_{};
  // Set once inflateInit2 has succeeded; decides between init and reset, and whether the
  // destructor has a zlib state to free.
  bool open_ = false;
  // True before the first NextMember, so an early Read reports the end instead of using a stream
  // that was not set up.
  bool memberDone_ = true;
};

bool isSizeLimit(const Error& err) { return err && err.As<limitio::SizeLimitExceededError>() != nullptr; }

// A cap that stops the reading rather than failing the analysis.
bool stopsReading(const Error& err) { return isSizeLimit(err) || err.As<tarentries::LimitError>() != nullptr; }

std::string baseName(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Unpacks the tar of the current member and notes its findings. It holds references only, so the
// reader, writer, options and contents must outlive it; one object serves all segments, and the
// findings add up in `out_`.
class SegmentReader {
 public:
  SegmentReader(limitio::Reader& in, tarentries::Writer& writer, const ApkUnpackOptions& opts, ApkContents& out)
      : in_(in), writer_(writer), opts_(opts), out_(out) {}

  Status Segment() {
    auto pull = [this](char* buf, size_t n) -> zolva::Result<size_t> {
      limitio::ReadResult r = in_.Read(buf, n);
      if (r.n > 0) return r.n;
      if (r.err) return r.err;
      return size_t{0};
    };
    ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<tarentries::Stream> stream, tarentries::Stream::Open(pull, 64 * 1024));
    archive* a = stream->get();
    for (;;) {
      archive_entry* e = nullptr;
      const int rc = archive_read_next_header(a, &e);
      if (rc == ARCHIVE_EOF) return OkStatus();
      // libarchive's codes fall with severity: after ARCHIVE_WARN the entry is still usable, so
      // only the codes below it end the segment.
      if (rc < ARCHIVE_WARN) return stream->Failure("error reading tar header");
      ZOLVA_RETURN_IF_ERROR(entry(*stream, e));
    }
  }

  // Whatever the member holds after the tar's end marker.
  Status Drain() {
    // The tar reader may stop before the gzip member does. NextMember needs the inflater to have
    // reached the member's end, or it would look for a header in the middle of compressed data.
    char buf[kApkReadBuffer];
    for (;;) {
      limitio::ReadResult r = in_.Read(buf, sizeof(buf));
      if (r.err) return r.err;
      if (r.eof) return OkStatus();
    }
  }

 private:
  void log(const std::string& line) const {
    if (opts_.log) opts_.log(line);
  }

  Status entry(tarentries::Stream& stream, archive_entry* e) {
    archive* a = stream.get();
    const mode_t type = archive_entry_filetype(e);
    const char* raw = archive_entry_pathname(e);
    const std::string name = raw ? raw : "";
    if (type == AE_IFDIR) return OkStatus();
    // Matched by base name, so a/b/.PKGINFO counts too. Its text is examined in memory and not
    // written below the root.
    if (baseName(name) == ".PKGINFO") return pkginfo(stream);
    // Links, devices and FIFOs are never made.
    if (type != AE_IFREG || archive_entry_hardlink(e) != nullptr) return OkStatus();
    std::optional<std::string> rel = tarentries::SafeRelative(name);
    if (!rel) return OkStatus();
    Status wrote = writer_.WriteFile(a, *rel, archive_entry_mode(e) & 07777, archive_entry_size(e));
    if (!wrote.ok()) {
      // A write can fail because its input did, for instance when the byte cap falls inside a
      // file. The source is asked first so that UnpackApk sees the cap and stops, instead of a
      // write failure that would end the analysis.
      if (stream.SourceFailed()) return stream.Failure("failed to write file");
      if (wrote.error().As<tarentries::LimitError>()) return wrote;
      return Wrap(wrote.error(), "failed to write file");
    }
    // Only the path is recorded here; the archive is analysed after the unpacking, when the file
    // is complete.
    if (filetypes::IsArchiveFile(baseName(*rel))) {
      const std::string target = writer_.root() + "/" + *rel;
      log(fmt::format("Found nested archive: {}\n", style::SanitizeStripNewlines(target)));
      out_.nestedArchives.push_back(target);
    }
    return OkStatus();
  }

  Status pkginfo(tarentries::Stream& stream) {
    archive* a = stream.get();
    std::string text;
    char buf[kApkReadBuffer];
    for (;;) {
      const la_ssize_t n = archive_read_data(a, buf, sizeof(buf));
      if (n < 0) {
        // The cap reached inside .PKGINFO stops the whole reading.
        if (stream.SourceFailed()) return stream.Failure("failed to read PKGINFO");
        log(fmt::format("Warning: failed to read PKGINFO content: {}\n", archivereader::Message(a)));
        return OkStatus();
      }
      if (n == 0) break;
      // The text never grows past kPkginfoMaxBytes, so this cannot underflow. With 10 bytes of
      // room and 4096 read, 10 are kept; after that room is 0 and the loop just reads the entry to
      // its end.
      const size_t room = static_cast<size_t>(kPkginfoMaxBytes) - text.size();
      text.append(buf, std::min(room, static_cast<size_t>(n)));
    }
    log("Found PKGINFO\n");
    out_.pkginfoFound = true;
    if (containsZolvaneIndicatorsInPkginfo(text)) {
      log("Found Zolvane indicators in PKGINFO\n");
      out_.indicators = true;
    }
    return OkStatus();
  }

  limitio::Reader& in_;
  tarentries::Writer& writer_;
  const ApkUnpackOptions& opts_;
  ApkContents& out_;
};

}  // namespace

// A plain substring test on lowercased text: "Rebuilt by CI" matches through "rebuilt". In
// analyzeApk a match changes only the detail text, not the coverage.
bool containsZolvaneIndicatorsInPkginfo(std::string_view text) {
  const std::string lower = gotext::ToLower(text);
  return lower.find("zolvane") != std::string::npos || lower.find("rebuilt") != std::string::npos;
}

// Fills `out` as it goes, so after a stop at a cap it holds what was found up to there. An empty
// file is an error, since the first member is required.
Status UnpackApk(const std::string& path, const std::string& root, const ApkUnpackOptions& opts, ApkContents& out) {
  ::zolva::Result<files::UniqueFd> opened = files::OpenRegular(path, files::Confinement::OfNamed(path));
  if (!opened.ok()) return Wrap(opened.error(), "failed to open APK file");
  // GzipMembers borrows the descriptor without closing it. Closer is declared before it and so
  // closes the descriptor after it is gone, on every return path.
  const int fd = opened->release();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto log = [&](const std::string& line) {
    if (opts.log) opts.log(line);
  };
  GzipMembers members(fd);
  auto first = members.NextMember();
  if (!first.ok()) return Wrap(first.error(), "failed to read first segment");
  if (!*first) return NewError("failed to read first segment: EOF");
  tarentries::Limits limits;
  limits.maxEntries = opts.maxEntries;
  limits.charge = opts.charge;
  ZOLVA_ASSIGN_OR_RETURN(tarentries::Writer writer, tarentries::Writer::Open(root, limits));
  // Made once outside the loop, so the cap covers the decompressed bytes of all segments together:
  // two segments of 60 bytes under a cap of 100 meet it in the second.
  limitio::LimitedReader limited(members, opts.byteCap);
  SegmentReader segments(limited, writer, opts, out);
  for (int segment = 1;; ++segment) {
    Status read = segments.Segment();
    // Remembers which step ran before `read` is overwritten; it picks "process" or "drain" in the
    // error below.
    const bool drained = read.ok();
    if (drained) read = segments.Drain();
    if (!read.ok()) {
      if (stopsReading(read.error())) {
        // The cap's own words, whichever step met it.
        const auto* cap = read.error().As<limitio::SizeLimitExceededError>();
        log(fmt::format("Stopping at segment {}: {}\n", segment, cap ? cap->Message() : read.error().Message()));
        break;
      }
      return Wrap(read.error(), fmt::format("failed to {} segment {}", drained ? "drain" : "process", segment));
    }
    // Counts only segments read to their end; one cut short by a cap is left out.
    out.segments = segment;
    auto next = members.NextMember();
    // After a complete segment, trailing bytes that are not a gzip member end the reading with a
    // log line, while the same bytes at the start of the file are an error.
    if (!next.ok()) {
      log(fmt::format("Stopping after segment {}: {}\n", segment, next.error().Message()));
      break;
    }
    if (!*next) break;
  }
  return OkStatus();
}

Analysis Analyzer::analyzeApk(const Context& ctx, const std::string& path) {
  Result result;
  result.Details = std::string(kNoApkVerification);
  if (::access(path.c_str(), R_OK) != 0) {
    return {std::nullopt, Errorf("failed to open APK file: open {}: {}", path, std::strerror(errno))};
  }
  auto made = ScopedExtractionRoot::Make(*this, "zolva-libraries-apk-");
  if (!made.ok()) return {std::nullopt, made.error()};
  // A reference into `made`, which has to live until the extracted artifacts are analysed, because
  // their paths lie below this root.
  const std::string& root = (*made)->path();
  ApkUnpackOptions opts;
  // Two separate limits: byteCap bounds what is decompressed from this file, while charge draws on
  // the allowance shared with the clones that work on the same input.
  opts.byteCap = byteCap_;
  opts.charge = [this](int64_t n) { return chargeBytes(n); };
  opts.maxEntries = extractor::kDefaultMaxEntries;
  // Left empty when not verbose; calling an empty std::function throws, hence the test before each
  // use of opts.log.
  if (verbose_) opts.log = [this](const std::string& line) { printf(std::string_view(line)); };
  ApkContents contents;
  if (Status s = UnpackApk(path, root, opts, contents); !s.ok()) return {std::nullopt, Wrap(s.error(), "error processing APK")};
  if (contents.indicators && result.Details == kNoApkVerification) {
    result.Details = "Found Zolvane indicators in package metadata (verification requires signature)";
  }
  analyzeExtractedArtifacts(ctx, root, contents.nestedArchives, result);
  rollUpIndeterminate(result);
  return {std::move(result), {}};
}

void Analyzer::analyzeExtractedArtifacts(const Context& ctx, const std::string& root, const std::vector<std::string>& archives,
                                         Result& result) {
  for (const std::string& path : archives) {
    // Cancellation leaves the remaining archives and all Python folders without a nested result,
    // and gives no error of its own.
    if (ctx.Done()) return;
    if (verbose_) printf("Processing nested archive: {}\n", path);
    progress(fmt::format("Processing nested archive: {}", baseName(path)));
    result.NestedResults.push_back(analyzeNestedArchive(ctx, path, tarentries::relPath(root, path)));
  }
  auto add = [&](const std::string& dir, const Analysis& got, std::string_view what) {
    // The error is looked at first: an Analysis that carries both an error and a partial result is
    // listed as unchecked. One failed folder does not stop the others.
    if (got.err) {
      if (verbose_) printf("Warning: Failed to analyze {}: {}\n", what, got.err.Message());
      result.NestedResults.push_back(uncheckedNested(tarentries::relPath(root, dir), fmt::format("{} analysis failed", what), got.err));
    } else if (got.result) {
      result.NestedResults.push_back(nestedFrom(tarentries::relPath(root, dir), *got.result));
    }
  };
  for (const std::string& venv : findVenvsInDir(root)) {
    if (verbose_) printf("Found Python venv in APK: {}\n", venv);
    progress(fmt::format("Analyzing Python venv: {}", baseName(venv)));
    add(venv, analyzePythonPackagesWithSBOM(ctx, venv), "venv");
  }
  for (const std::string& site : findSitePackagesDirs(root)) {
    if (verbose_) printf("Found Python site-packages in APK: {}\n", site);
    progress(fmt::format("Analyzing site-packages: {}", baseName(site)));
    add(site, analyzePythonSitePackages(ctx, site), "site-packages");
  }
}

std::vector<std::string> Analyzer::findPythonDirs(const std::string& root, bool venvs) {
  std::vector<std::string> found;
  namespace fs = std::filesystem;
  std::function<void(const fs::path&)> walk = [&](const fs::path& dir) {
    std::vector<fs::path> children;
    std::error_code err;
    for (fs::directory_iterator it(dir, err), end; !err && it != end; it.increment(err)) children.push_back(it->path());
    // A folder that cannot be listed in full is skipped with everything below it, including
    // children already collected, and the scan goes on with its siblings.
    if (err) {
      if (verbose_) {
        printf("Warning: skipping {} during {} scan: {}\n", dir.string(), venvs ? "venv" : "site-packages", err.message());
      }
      return;
    }
    // Directory iteration has no defined order; sorting keeps the results the same from run to
    // run.
    std::sort(children.begin(), children.end());
    for (const fs::path& p : children) {
      std::error_code st;
      // symlink_status does not follow links, so a linked folder is neither reported nor entered
      // and the walk cannot loop.
      if (fs::symlink_status(p, st).type() != fs::file_type::directory) continue;
      const std::string s = p.string();
      // Ends the descent in both modes, so no folder is counted twice: for
      // app/venv/lib/site-packages the venv scan reports app/venv, and the site-packages scan
      // reports nothing below it.
      if (IsPythonVirtualEnv(s)) {
        if (venvs) found.push_back(s);
        continue;
      }
      if (!venvs && IsPythonSitePackagesDir(s)) {
        found.push_back(s);
        continue;
      }
      walk(p);
    }
  };
  // Only folders below the root are tested, not the root itself.
  walk(fs::path(root));
  return found;
}

std::vector<std::string> Analyzer::findVenvsInDir(const std::string& root) { return findPythonDirs(root, true); }
std::vector<std::string> Analyzer::findSitePackagesDirs(const std::string& root) { return findPythonDirs(root, false); }

}  // namespace zolva::analyzer
