// Tar and zip archives are measured by the archives they carry: each
// member that is itself an archive is taken out into a temporary file and
// analysed by the whole engine. Only regular-file members with archive
// names are ever copied, every copied byte counts against the input's cap,
// and nesting stops past a fixed depth.
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <variant>

#include "base/files.h"
#include "base/gotext.h"
#include "frame/tempdirs.h"
#include "libraries/verify/archive_reader.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/extraction_root.h"
#include "libraries/verify/extractor.h"
#include "libraries/verify/filetypes.h"
#include "libraries/verify/worker_pool.h"

namespace zolva::analyzer {

namespace {

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The member's extension: from its last "." after its last separator.
std::string extensionOf(const std::string& name) {
  const std::string base = baseName(name);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos ? "" : base.substr(dot);
}

Status writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return NewError(std::strerror(errno));
    data += w;
    n -= static_cast<size_t>(w);
  }
  return OkStatus();
}

}  // namespace

Status Analyzer::checkNestingDepth(const std::string& path) const {
  if (depth_ > kMaxArchiveDepth) {
    return Errorf("archive nesting deeper than {} levels: {}", kMaxArchiveDepth, baseName(path));
  }
  return OkStatus();
}

bool Analyzer::chargeBytes(int64_t n) { return (bytesLeft_->fetch_sub(n) - n) >= 0; }

std::vector<NestedResult> Analyzer::processExtractedArchives(const Context& parent, const std::vector<std::string>& files) {
  if (verbose_) printf("Processing {} nested archives in parallel\n", files.size());
  auto [ctx, cancel] = WithCancel(parent);
  ArchiveWorkerPool pool(ctx, *this, maxWorkers_);
  ArchiveWorkerPool::Batch batch = pool.ProcessArchives(files);
  cancel();
  if (batch.err && verbose_) printf("Warning: Error while processing archives: {}\n", batch.err.Message());
  return std::move(batch.results);
}

namespace {

// The member's folder and file go together: the folder holds nothing else.
void removeCopy(Analyzer& an, const std::string& file) { an.removeTempDir(file.substr(0, file.find_last_of('/'))); }

}  // namespace

zolva::Result<std::string> Analyzer::extractSingleArchive(const Context& ctx, archive* reader, const std::string& member) {
  if (verbose_) printf("Found nested archive in tar: {}\n", member);
  // A folder of its own keeps the member's name, which the registry's
  // routes name the artifact by.
  auto made = tempdirs::Make("zolva-libraries-extract-");
  if (!made.ok()) return Errorf("failed to create temp file: {}", made.error().Message());
  const std::string dir = *made;
  std::string base = baseName(member);
  if (base.empty() || base == "." || base == "..") base = "archive" + extensionOf(member);
  const std::string tmpl = dir + "/" + base;
  int fd = -1, openErr = 0;
  {
    // Files made and chunks written hold a lease: a forced exit never
    // empties the folder under this copy.
    tempdirs::WriteLease creating;
    if (creating) {
      zolva::Result<files::UniqueFd> made = files::CreateConfined(tmpl, O_RDWR | O_EXCL, 0600, files::Confinement::OwnTemporary());
      if (made.ok()) fd = made->release();
      else openErr = files::ErrnoOf(made.error());
    }
  }
  if (fd < 0) {
    (void)files::RemoveConfined(dir, files::Confinement::OwnTemporary());
    tempdirs::Forget(dir);
    if (openErr == 0) return Wrap(tempdirs::ErrExiting(), "failed to create temp file");
    return Errorf("failed to create temp file: {}", std::strerror(openErr));
  }
  auto drop = [&](Error err) -> zolva::Result<std::string> {
    removeCopy(*this, tmpl);
    return err;
  };
  std::vector<char> buf(256 * 1024);
  while (true) {
    if (ctx.Done()) {
      ::close(fd);
      return drop(Wrap(ctx.Err(), "failed to copy archive data"));
    }
    la_ssize_t n = archive_read_data(reader, buf.data(), buf.size());
    if (n < 0) {
      ::close(fd);
      return drop(Errorf("failed to copy archive data: {}", archivereader::Message(reader)));
    }
    if (n == 0) break;
    if (!chargeBytes(n)) {
      ::close(fd);
      return drop(Errorf("failed to copy archive data: the input expands to more than {} bytes", byteCap_));
    }
    tempdirs::WriteLease writing;
    if (!writing) {
      ::close(fd);
      return drop(Wrap(tempdirs::ErrExiting(), "failed to copy archive data"));
    }
    if (Status s = writeAll(fd, buf.data(), static_cast<size_t>(n)); !s.ok()) {
      ::close(fd);
      return drop(Wrap(s.error(), "failed to copy archive data"));
    }
  }
  if (::close(fd) != 0) return drop(Errorf("failed to close temp file: {}", std::strerror(errno)));
  return tmpl;
}

Analysis Analyzer::analyzeTar(const Context& ctx, const std::string& path) {
  if (Status deep = checkNestingDepth(path); !deep.ok()) return {std::nullopt, deep.error()};
  ::zolva::Result<files::UniqueFd> opened = files::OpenRegular(path, files::Confinement::OfNamed(path));
  if (!opened.ok()) return {std::nullopt, Wrap(opened.error(), "failed to open tar file")};
  // The archive reads the file through the descriptor the check opened.
  const files::UniqueFd fd = std::move(*opened);
  const std::string lower = gotext::ToLower(path);
  const bool gz = gotext::HasSuffix(lower, ".gz") || gotext::HasSuffix(lower, ".tgz");
  if (gz) {
    unsigned char magic[10];
    const ssize_t got = ::pread(fd.get(), magic, sizeof(magic), 0);
    if (got <= 0) return {std::nullopt, NewError("failed to create gzip reader: EOF")};
    if (got < 10 || magic[0] != 0x1f || magic[1] != 0x8b) {
      return {std::nullopt, Errorf("corrupt TAR file: {} - Invalid gzip header", path)};
    }
  }
  archivereader::ArchivePtr a = archivereader::New();
  if (!a) return {std::nullopt, NewError("libarchive could not be loaded")};
  if (gz) archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_fd(a.get(), fd.get(), 64 * 1024) != ARCHIVE_OK) {
    return {std::nullopt, Errorf("error reading tar: {}", archivereader::Message(a.get()))};
  }

  Result result;
  result.Details = "No verified artifacts found in TAR";
  std::vector<std::string> files;
  struct Remove {
    Analyzer& an;
    std::vector<std::string>& files;
    ~Remove() {
      for (const std::string& f : files) removeCopy(an, f);
    }
  } remove{*this, files};
  archive_entry* e = nullptr;
  int counted = 0;
  // In member order: a copied archive (its index in `files`) or a member
  // that could not be copied, which stays in the result at 0 %.
  std::vector<std::variant<size_t, NestedResult>> slots;
  while (true) {
    // An interrupt ends the walk: no member is copied after it.
    if (ctx.Done()) return {std::nullopt, Wrap(ctx.Err(), "error reading tar")};
    const int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return {std::nullopt, Errorf("error reading tar: {}", archivereader::Message(a.get()))};
    const char* raw = archive_entry_pathname(e);
    const std::string name = raw ? raw : "";
    if (archive_entry_filetype(e) == AE_IFDIR || gotext::HasPrefix(baseName(name), "._")) continue;
    if (++counted % 10 == 0) progress(fmt::format("Extracting nested archives ({} processed)", counted));
    // A link, FIFO or device named like an archive is no archive.
    if (archive_entry_filetype(e) != AE_IFREG || !filetypes::IsArchiveFile(name)) continue;
    auto extracted = extractSingleArchive(ctx, a.get(), name);
    if (!extracted.ok()) {
      if (verbose_) printf("Warning: Failed to extract nested archive {}: {}\n", name, extracted.error().Message());
      slots.emplace_back(failedNested(name, extracted.error()));
      continue;
    }
    slots.emplace_back(files.size());
    files.push_back(*extracted);
  }
  std::vector<NestedResult> nested;
  if (!files.empty()) nested = processExtractedArchives(ctx, files);
  // Nested analyses an interrupt cut short are no result: the archive's
  // analysis ends with the interruption.
  if (ctx.Done()) return {std::nullopt, Wrap(ctx.Err(), "analysis of the nested archives stopped")};
  for (auto& slot : slots) {
    if (auto* failed = std::get_if<NestedResult>(&slot)) {
      result.NestedResults.push_back(std::move(*failed));
    } else if (std::get<size_t>(slot) < nested.size()) {
      result.NestedResults.push_back(std::move(nested[std::get<size_t>(slot)]));
    }
  }
  if (verbose_) printf("No SBOM file found in tar archive\n");
  return {std::move(result), {}};
}

Analysis Analyzer::analyzeZip(const Context& ctx, const std::string& path) {
  if (Status deep = checkNestingDepth(path); !deep.ok()) return {std::nullopt, deep.error()};
  if (ctx.Done()) return {std::nullopt, Wrap(ctx.Err(), "failed to extract zip file")};
  Result result;
  result.Details = "No verified artifacts found in ZIP";
  auto made = tempdirs::Make("zolva-libraries-zip-extract-");
  if (!made.ok()) return {std::nullopt, Errorf("failed to create temp directory: {}", made.error().Message())};
  const std::string dir = *made;
  struct RemoveDir {
    Analyzer& an;
    std::string dir;
    ~RemoveDir() { an.removeTempDir(dir); }
  } removeDir{*this, dir};
  // The declared sizes are checked against what is left of the input's
  // budget before a byte is written; each chunk is then charged to it as it
  // is written, so extractions running side by side never pass it together.
  const int64_t left = std::max<int64_t>(0, bytesLeft_->load());
  std::vector<extractor::Option> options = {
      extractor::WithVerbose(verbose_), extractor::WithLog([this](const std::string& l) { printf(std::string_view(l)); }),
      extractor::WithMaxTotalBytes(left),
      extractor::WithByteBudget([this](int64_t n) { return chargeBytes(n); }, byteCap_),
      extractor::WithContext(ctx),
      extractor::WithSelect([](const std::string& name) { return filetypes::IsArchiveFile(name); })};
  // The extracted files go with the folder, in one removal.
  extractor::Extraction x = extractor::NewExtractor(options).ExtractZipFile(path, dir + "/out");
  if (x.error) {
    const std::string m = x.error.Message();
    if (m.find("not a valid zip file") != std::string::npos) {
      return {std::nullopt, Errorf("corrupt ZIP file: {} - Cannot read central directory", path)};
    }
    if (m.find("no space left on device") != std::string::npos) {
      return {std::nullopt, Errorf("insufficient disk space: Cannot extract {}", path)};
    }
    if (m.find("unsupported compression") != std::string::npos) {
      return {std::nullopt, Errorf("unsupported compression method in {}", path)};
    }
    return {std::nullopt, Wrap(x.error, "failed to extract zip file")};
  }
  std::vector<std::string> nested;
  for (const extractor::ExtractedFile& f : x.files) nested.push_back(f.FullPath);
  if (!nested.empty()) {
    std::vector<NestedResult> got = processExtractedArchives(ctx, nested);
    result.NestedResults.insert(result.NestedResults.end(), got.begin(), got.end());
  }
  if (ctx.Done()) return {std::nullopt, Wrap(ctx.Err(), "analysis of the nested archives stopped")};
  return {std::move(result), {}};
}

}  // namespace zolva::analyzer
