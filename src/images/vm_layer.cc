/*
 * Turns a gzip-compressed tar stream into files, or saves it undecoded. For extraction,
 * ExtractLayer checks the gzip header, puts a tarReader on the decoder, and lets an extractor pull
 * one header at a time and pass a regular entry's data to the output stream or through CopySparse
 * into a descriptor. The layer is one forward stream, so an entry's data has to be read before the
 * next header is asked for. The tarReader remembers whether reading failed, which decides if
 * ExtractLayer returns at once or drains the layer first. SaveLayer bypasses the decoders and
 * drains the layer to its destination.
 */
#include "images/vm_layer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "base/file_open.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"

namespace zolva::images::vm {

namespace {

// The unit in which CopySparse looks for zeros. A chunk is 16 of these, 65536 bytes, so one full
// read can go out as a single write when it has no zero block.
constexpr size_t kBlock = 4096;
constexpr size_t kChunk = 16 * kBlock;

Error errnoText(int err) { return NewError(std::strerror(err)); }

// A descriptor closed on every way out.
class fdHolder {
 public:
  explicit fdHolder(int fd = -1) : fd_(fd) {}
  ~fdHolder() { reset(); }
  fdHolder(const fdHolder&) = delete;
  fdHolder& operator=(const fdHolder&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Hands the descriptor to the caller and leaves -1 behind, so the destructor closes nothing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Reads through to a reader owned elsewhere, so the raw layer stays ours
// to drain after the decoders are gone.
class borrowedReader : public oci::Reader {
 public:
  explicit borrowedReader(oci::Reader& r) : r_(r) {}
  Result<size_t> Read(char* buf, size_t n) override { return r_.Read(buf, n); }

 private:
  oci::Reader& r_;
};

// Gives back the bytes already looked at, then the rest of the stream.
class prefixedReader : public oci::Reader {
 public:
  prefixedReader(std::string prefix, oci::ReaderPtr rest) : prefix_(std::move(prefix)), rest_(std::move(rest)) {}
  // Never mixes the two sources in one call: with a 2-byte prefix and n = 65536 the first call
  // returns 2 and the next goes to `rest_`. Callers must accept such short reads, as 0 alone means
  // the end.
  Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ < prefix_.size()) {
      size_t k = std::min(n, prefix_.size() - pos_);
      std::memcpy(buf, prefix_.data() + pos_, k);
      pos_ += k;
      return k;
    }
    return rest_->Read(buf, n);
  }

 private:
  std::string prefix_;
  size_t pos_ = 0;
  oci::ReaderPtr rest_;
};

// The gzip decoder over `raw`; a stream that does not start with the gzip
// magic is refused here, before anything is read as tar.
Result<oci::ReaderPtr> gunzip(oci::Reader& raw) {
  std::string head;
  char buf[2];
  // A read may return a single byte, so the loop asks for what is missing until it has two or the
  // stream ends. An empty layer leaves `head` empty and is refused below.
  while (head.size() < 2) {
    ZOLVA_ASSIGN_OR_RETURN(size_t n, raw.Read(buf, 2 - head.size()));
    if (n == 0) break;
    head.append(buf, n);
  }
  // The casts matter where char is signed: 0x8b would then compare as -117 and never match.
  if (head.size() < 2 || uint8_t(head[0]) != 0x1f || uint8_t(head[1]) != 0x8b) return NewError("gzip: invalid header");
  // The decoder needs the whole header, so the two bytes taken for the check are put back in
  // front.
  return oci::MaybeGunzip(std::make_unique<prefixedReader>(std::move(head), std::make_unique<borrowedReader>(raw)));
}

// libarchive reading the decompressed stream; a read failure keeps the
// stream's own error, which says more than libarchive's text.
class tarReader {
 public:
  // The results here go unchecked: if libarchive gave no handle, the failure comes out in Open(),
  // the first call whose code is looked at.
  explicit tarReader(oci::Reader& in) : in_(in), a_(archive_read_new()) {
    archive_read_support_format_tar(a_);
    archive_read_support_format_gnutar(a_);
  }
  ~tarReader() { archive_read_free(a_); }
  tarReader(const tarReader&) = delete;
  tarReader& operator=(const tarReader&) = delete;

  Status Open() {
    if (archive_read_open(a_, this, nullptr, &tarReader::onRead, nullptr) != ARCHIVE_OK) return lastError();
    return OkStatus();
  }
  // The next header, or null at the end of the archive.
  Result<archive_entry*> Next() {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a_, &e);
    if (rc == ARCHIVE_EOF) return static_cast<archive_entry*>(nullptr);
    // A warning still comes with a usable entry, so it passes. Other codes end the reading.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return lastError();
    return e;
  }
  // The current entry's data.
  Result<size_t> Read(char* buf, size_t n) {
    la_ssize_t k = archive_read_data(a_, buf, n);
    if (k < 0) return lastError();
    return static_cast<size_t>(k);
  }

  // Whether the archive or the stream under it failed to read.
  bool Failed() const { return failed_; }

 private:
  static la_ssize_t onRead(archive*, void* self, const void** out);
  // Const but not passive: it sets `failed_`, which ExtractLayer reads later through Failed().
  // Failures of the archive calls must therefore be returned through here.
  Error lastError() const {
    failed_ = true;
    if (readErr_) return readErr_;
    const char* msg = archive_error_string(a_);
    return NewError(msg ? msg : "invalid tar archive");
  }

  oci::Reader& in_;
  archive* a_;
  Error readErr_;
  mutable bool failed_ = false;
  // A member because libarchive keeps using the pointer after onRead returns, until it asks for
  // the next block.
  char buf_[kChunk];
};

// Bridges libarchive's C callback to the Reader. An Error cannot pass through the C interface, so
// it is parked in `readErr_` for lastError() and -1 tells libarchive to stop. A count of 0 means
// end of input to both sides and is passed on as it is.
la_ssize_t tarReader::onRead(archive*, void* self, const void** out) {
  auto* t = static_cast<tarReader*>(self);
  Result<size_t> n = t->in_.Read(t->buf_, sizeof t->buf_);
  if (!n.ok()) {
    t->readErr_ = n.error();
    return -1;
  }
  *out = t->buf_;
  return static_cast<la_ssize_t>(*n);
}

// The current entry's data as a stream.
class entryReader : public oci::Reader {
 public:
  explicit entryReader(tarReader& t) : t_(t) {}
  Result<size_t> Read(char* buf, size_t n) override { return t_.Read(buf, n); }

 private:
  tarReader& t_;
};

// Compares the buffer with itself shifted by one byte: if the first byte is 0 and each byte equals
// its neighbour, all are 0.
bool allZero(const char* p, size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

// Retries only an interrupted call. A partial write is reported as an error, not continued.
Status pwriteAll(int fd, const char* p, size_t n, int64_t offset) {
  ssize_t w = ::pwrite(fd, p, n, offset);
  while (w < 0 && errno == EINTR) w = ::pwrite(fd, p, n, offset);
  if (w < 0) return errnoText(errno);
  if (static_cast<size_t>(w) != n) return Errorf("short write: wrote {} bytes, expected {}", w, n);
  return OkStatus();
}

// Opens `rel` (a cleaned relative name) below `start` for writing, one
// name at a time, refusing a link anywhere on the way and any target that
// is not a plain file.
Result<int> openBeneath(const files::UniqueFd& start, const std::string& rel, const std::string& name,
                        const std::string& shown) {
  std::vector<std::string> parts;
  // Splits at slashes: "a/b" gives "a" with the next start at 2, then "b" with the next start at
  // 4, past the size of 3, which ends the loop. Inside the loop, `start` is this index and not the
  // folder parameter.
  for (size_t start = 0; start <= rel.size();) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    parts.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  files::UniqueFd reached;  // the folder below `start` reached so far
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const files::UniqueFd& dir = reached.valid() ? reached : start;
    Result<files::UniqueFd> opened = files::OpenChildDir(dir, parts[i]);
    if (!opened.ok()) {
      int err = files::ErrnoOf(opened.error());
      struct stat st;
      // The open has already failed; this look at the name itself, not at what it points to, only
      // picks the clearer message.
      if (::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return Errorf("refusing to extract {}: {} in its path is a symlink", gotext::Quote(name), parts[i]);
      }
      return WrapText(errnoText(err), fmt::format("failed to create output file {}: {}", shown, std::strerror(err)));
    }
    reached = std::move(*opened);
  }
  // O_NONBLOCK keeps the open from waiting on a pipe or device already standing under that name.
  // The file type is checked afterwards on the open descriptor, and the flag is then cleared for
  // ordinary writing.
  Result<files::UniqueFd> created = files::CreateInOpenDir(reached.valid() ? reached : start, parts.back(),
                                                           O_RDWR | O_TRUNC | O_NONBLOCK, 0666);
  int fd = created.ok() ? created->release() : -1;
  if (fd < 0) {
    int err = files::ErrnoOf(created.error());
    if (err == ELOOP) return Errorf("refusing to extract {}: target {} is a symlink", gotext::Quote(name), shown);
    return WrapText(errnoText(err), fmt::format("failed to create output file {}: {}", shown, std::strerror(err)));
  }
  // From here each refusal closes the descriptor, until release() passes it to the caller.
  fdHolder file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return Errorf("refusing to extract {}: target {} is not a regular file", gotext::Quote(name), shown);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file.release();
}

// Writes the entries of one archive and keeps the running byte total. The options and the folder
// descriptor are held by reference and must outlive it; `cwd` and `cwdfd` are used only when
// `output` is empty.
class extractor {
 public:
  extractor(const ExtractOptions& opts, std::string cwd, const files::UniqueFd& cwdfd)
      : o_(opts), cwd_(std::move(cwd)), cwdfd_(cwdfd) {}

  Status Run(tarReader& tar) {
    for (int64_t entries = 0;; ++entries) {
      Result<archive_entry*> next = tar.Next();
      if (!next.ok()) return Wrap(next.error(), "failed to read tar header");
      archive_entry* e = *next;
      if (!e) return OkStatus();
      // Skipped entries count too. The index starts at 0, so with a limit of 10000 the 10001st
      // header is refused, while an archive of exactly 10000 reaches its end first.
      if (entries >= o_.maxEntries) {
        return Errorf("refusing to extract: the archive holds more than {} entries", o_.maxEntries);
      }
      const char* raw = archive_entry_pathname(e);
      std::string name = raw ? raw : "";
      // A hard link can carry the type of a regular file, hence the second test. Data of a skipped
      // entry is passed over when the next header is read.
      if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) != nullptr) {
        note(fmt::format("Skipping {}: not a regular file\n", o_.clean(gotext::Quote(name))));
        continue;
      }
      int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
      // Checked before a target is opened. Subtracting avoids the overflow that `written_ + size`
      // could hit: with a limit of 100 and 60 written, a size of 40 passes and 41 is refused.
      if (size < 0 || size > o_.maxBytes - written_) {
        return Errorf("refusing to extract {}: the archive's data exceeds {} bytes", o_.clean(gotext::Quote(name)),
                      o_.maxBytes);
      }
      entryReader data(tar);
      ZOLVA_RETURN_IF_ERROR(extractEntry(name, data, size));
      // Adds the declared size, so holes count as if written.
      written_ += size;
    }
  }

 private:
  Status extractEntry(const std::string& name, oci::Reader& data, int64_t size) {
    // `out` must be set in this mode, as it is dereferenced without a check.
    if (o_.output == "-") {
      Status copied = oci::Drain(data, [&](std::string_view chunk) -> Status {
        o_.out->write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!*o_.out) return NewError("write error");
        return OkStatus();
      });
      if (!copied.ok()) return Wrap(copied.error(), "failed to write to stdout");
      return OkStatus();
    }
    std::string target;
    int fd = -1;
    if (o_.output.empty()) {
      std::string quoted = o_.clean(gotext::Quote(name));
      target = cwd_ + "/" + name;
      // Compares paths as text only, which catches ".." but no links; openBeneath deals with those
      // while opening.
      if (!files::WithinDirectory(target, cwd_)) {
        return Errorf("refusing to extract {}: path escapes {}", quoted, o_.clean(cwd_));
      }
      // The name relative to the folder: "/a/../b.img" is cleaned to "/b.img" and becomes "b.img".
      // A bare "/" ends up empty and is passed as ".".
      std::string rel = gopath::Clean(name);
      while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
      target = gopath::Clean(target);
      ZOLVA_ASSIGN_OR_RETURN(fd, openBeneath(cwdfd_, rel.empty() ? "." : rel, o_.clean(name), o_.clean(target)));
    } else {
      target = o_.output;
      Result<files::UniqueFd> created =
          files::CreateConfined(target, O_RDWR | O_TRUNC, 0666, files::Confinement::OfNamed(target));
      fd = created.ok() ? created->release() : -1;
      if (fd < 0) {
        int err = files::ErrnoOf(created.error());
        return WrapText(errnoText(err),
                        fmt::format("failed to create output file {}: {}", o_.clean(target), std::strerror(err)));
      }
    }
    fdHolder file(fd);
    Status copied = CopySparse(fd, data, size);
    if (!copied.ok()) return Wrapf(copied.error(), "failed to extract {}", o_.clean(target));
    // Some file systems report a failed write only at close, so its result counts. Releasing first
    // keeps the holder from closing the descriptor a second time.
    if (::close(file.release()) != 0) return Wrapf(errnoText(errno), "failed to extract {}", o_.clean(target));
    note(fmt::format("Extracted {}\n", o_.clean(target)));
    return OkStatus();
  }

  void note(const std::string& text) const {
    if (o_.note) o_.note(text);
  }

  const ExtractOptions& o_;
  std::string cwd_;
  const files::UniqueFd& cwdfd_;
  int64_t written_ = 0;
};

// Reads what is left of the layer, so its digest is checked.
Status drain(oci::Reader& r) {
  return oci::Drain(r, [](std::string_view) { return OkStatus(); });
}

}  // namespace

// The file must be empty at the start, since skipped blocks keep what was there; the extractor
// opens with O_TRUNC for that. An entry shorter than `limit` is accepted, and the length becomes
// the bytes received.
Status CopySparse(int fd, oci::Reader& r, int64_t limit) {
  std::vector<char> buf(kChunk);
  int64_t offset = 0;
  for (;;) {
    ZOLVA_ASSIGN_OR_RETURN(size_t n, r.Read(buf.data(), buf.size()));
    if (n == 0) break;
    if (static_cast<int64_t>(n) > limit - offset) return Errorf("entry holds more than its {} bytes", limit);
    // Runs of non-zero blocks go out in one positioned write; zero blocks
    // are skipped and stay holes.
    size_t runStart = 0, pos = 0;
    // `runStart` marks the first byte not yet written or skipped. For 12288 bytes whose middle
    // block is zero, the loop writes 0 to 4095 on meeting that block and moves `runStart` to 8192;
    // the rest goes out after the loop. Blocks are counted from the start of each read, and the
    // last may be shorter.
    while (pos < n) {
      size_t len = std::min(kBlock, n - pos);
      if (allZero(buf.data() + pos, len)) {
        if (pos > runStart) ZOLVA_RETURN_IF_ERROR(pwriteAll(fd, buf.data() + runStart, pos - runStart, offset + runStart));
        runStart = pos + len;
      }
      pos += len;
    }
    if (n > runStart) ZOLVA_RETURN_IF_ERROR(pwriteAll(fd, buf.data() + runStart, n - runStart, offset + runStart));
    offset += static_cast<int64_t>(n);
  }
  // Zero blocks at the end still count towards the length.
  if (Status sized = files::TruncateOpen(fd, offset, "output"); !sized.ok()) return errnoText(files::ErrnoOf(sized.error()));
  return OkStatus();
}

Status ExtractLayer(oci::Reader& layer, const ExtractOptions& opts) {
  Result<oci::ReaderPtr> plain = gunzip(layer);
  if (!plain.ok()) return Wrap(plain.error(), "failed to create gzip reader");
  tarReader tar(**plain);
  // Gathers each outcome in one Status, so that the choice about draining is made in a single
  // place below.
  Status extracted = [&]() -> Status {
    if (Status opened = tar.Open(); !opened.ok()) return Wrap(opened.error(), "failed to read tar header");
    std::string cwd;
    files::UniqueFd cwdfd;
    if (opts.output.empty()) {
      std::error_code ec;
      cwd = std::filesystem::current_path(ec).string();
      if (ec) return Errorf("failed to determine working directory: {}", ec.message());
      Result<files::UniqueFd> here = files::OpenDirectory(".", files::Confinement::UserOwn());
      if (!here.ok()) return Errorf("failed to determine working directory: {}", std::strerror(files::ErrnoOf(here.error())));
      cwdfd = std::move(*here);
    }
    extractor x(opts, cwd, cwdfd);
    return x.Run(tar);
  }();
  // A damaged download shows up as a decoding error part-way; the rest of
  // the layer tells whether its digest holds, which is the real cause. A
  // refusal or a failed write ends at once: the rest may be huge.
  if (!extracted.ok() && !tar.Failed()) return extracted;
  // Runs after success as well, since the tar data can end before the layer does. An error found
  // here replaces the decoding error; otherwise the earlier result stands.
  Status rest = drain(layer);
  if (!rest.ok()) return Wrap(rest.error(), "failed to read layer");
  return extracted;
}

Status SaveLayer(oci::Reader& layer, const std::string& path, std::ostream& out,
                 const std::function<void(std::string_view)>& note) {
  if (path == "-") {
    return oci::Drain(layer, [&](std::string_view chunk) -> Status {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (!out) return NewError("write error");
      return OkStatus();
    });
  }
  // The stage reached, which picks the error prefix. It stays kCreating if the callback is never
  // run, and a failed write moves it from kReading to kWriting.
  enum { kCreating, kWriting, kReading } failed = kCreating;
  Status saved = files::WriteFileAtomicWith(
      path,
      [&](int fd, const std::string&) -> Status {
        failed = kReading;
        return oci::Drain(layer, [&](std::string_view chunk) -> Status {
          // A write may take only part of the chunk: the written bytes are cut from the front and
          // the loop goes on with the rest.
          while (!chunk.empty()) {
            ssize_t w = ::write(fd, chunk.data(), chunk.size());
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
              failed = kWriting;
              return errnoText(errno);
            }
            chunk.remove_prefix(static_cast<size_t>(w));
          }
          return OkStatus();
        });
      },
      0666, files::Confinement::OfNamed(path));
  // A stream past its declared size, or one that breaks off, is the
  // layer's fault, not the file's; either way nothing replaces the file.
  if (!saved.ok()) {
    const char* what = failed == kCreating  ? "failed to create output file"
                       : failed == kWriting ? "failed to write to output file"
                                            : "failed to read layer";
    return Wrap(saved.error(), what);
  }
  if (note) note(fmt::format("Wrote {}\n", path));
  return OkStatus();
}

}  // namespace zolva::images::vm
