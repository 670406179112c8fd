/*
 * Unpacks the regular files of a zip archive in two passes. The first reads headers, filters the
 * names and checks the declared sizes against the caps; the second opens the archive again and
 * writes what was selected, counting the bytes that really come out. Options are functions that
 * NewExtractor applies to the Extractor's fields, and extraction reads those without changing
 * them. Files finished before a failure stay in the returned Extraction beside its error, so a
 * caller has to run their cleanups in that case too.
 */
#include "libraries/verify/extractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gopath.h"
#include "base/printable.h"
#include "base/sanitize.h"
#include "frame/tempdirs.h"
#include "libraries/verify/zip_members.h"

namespace zolva::extractor {

namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string archiveMessage(archive* a) {
  // libarchive returns null when it has recorded no message, and a std::string must not be built
  // from null.
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

// libarchive's words for the three causes callers tell apart, in the words
// they look for.
Error archiveError(archive* a) {
  const std::string msg = archiveMessage(a);
  // Leaving off the first letter matches both "Unsupported" and "unsupported".
  if (msg.find("compression") != std::string::npos && msg.find("nsupported") != std::string::npos) {
    return NewError("unsupported compression: " + msg);
  }
  if (archive_errno(a) == ENOSPC) return NewError("no space left on device");
  return NewError(msg);
}

Error notAZip(archive* a) { return NewError("not a valid zip file: " + archiveMessage(a)); }

Error errnoError(int err) {
  if (err == ENOSPC) return NewError("no space left on device");
  return NewError(std::strerror(err));
}

// An archive read through its own descriptor, freed before the descriptor
// closes.
struct OpenZip {
  files::UniqueFd fd;
  ArchivePtr a;
  archive* get() const { return a.get(); }
};

// Used once per pass, since a libarchive reader moves forward through the headers. A missing or
// unreadable file gives the bare system message, and other open failures keep their own error.
Result<OpenZip> openZip(const std::string& path) {
  OpenZip z;
  z.a = ArchivePtr(archive_read_new());
  if (!z.a) return NewError("libarchive could not be loaded");
  // With no other format enabled, a tar file under a zip name fails here instead of being
  // unpacked.
  archive_read_support_format_zip_seekable(z.get());
  Result<files::UniqueFd> fd = files::OpenRegular(path, files::Confinement::OfNamed(path));
  if (!fd.ok()) {
    int err = files::ErrnoOf(fd.error());
    if (err == ENOENT || err == EACCES) return NewError(std::strerror(err));
    return fd.error();
  }
  z.fd = std::move(*fd);
  // Checked before libarchive gets the descriptor, so a truncated file is reported as cut off
  // rather than as an invalid zip.
  if (zipmembers::CutInsideItsEndRecord(z.fd.get())) return NewError(zipmembers::kCutOff);
  if (archive_read_open_fd(z.get(), z.fd.get(), 64 * 1024) != ARCHIVE_OK) return notAZip(z.get());
  return z;
}

struct Entry {
  // Counts skipped entries as well, because the second pass finds an entry by the number of
  // headers it has read.
  size_t index;  // position in the archive
  std::string name;
  std::string fullPath;
  int64_t size = 0;
  bool sizeKnown = false;
  bool executable = false;
};

// One write may take less than it was given: if 40000 of 65536 bytes go out, the next round starts
// at byte 40000 with 25536 left. An interrupted call is simply repeated.
Status writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errnoError(errno);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return OkStatus();
}

}  // namespace

Option WithVerbose(bool verbose) {
  return [verbose](Extractor& e) { e.verbose_ = verbose; };
}
Option WithLog(std::function<void(const std::string&)> log) {
  return [log = std::move(log)](Extractor& e) { e.log_ = log; };
}
Option WithMaxFileSize(int64_t bytes) {
  return [bytes](Extractor& e) { e.maxFileSize_ = bytes; };
}
Option WithMaxEntries(int64_t entries) {
  return [entries](Extractor& e) { e.maxEntries_ = entries; };
}
Option WithMaxTotalBytes(int64_t bytes) {
  return [bytes](Extractor& e) { e.maxTotalBytes_ = bytes; };
}

Option WithSelect(std::function<bool(const std::string&)> select) {
  return [select = std::move(select)](Extractor& e) { e.select_ = select; };
}

Option WithContext(Context ctx) {
  return [ctx = std::move(ctx)](Extractor& e) { e.ctx_ = ctx; };
}

// During writing, `charge` is called with the size of each chunk, and false ends the extraction.
// `cap` limits nothing itself; it is the figure named in the error messages.
Option WithByteBudget(std::function<bool(int64_t)> charge, int64_t cap) {
  return [charge = std::move(charge), cap](Extractor& e) {
    e.charge_ = charge;
    e.budgetCap_ = cap;
  };
}

Extractor NewExtractor(const std::vector<Option>& options) {
  Extractor e;
  // Applied in order, so a later option overrides an earlier one for the same field.
  for (const Option& o : options) o(e);
  return e;
}

void Extractor::warn(const std::string& line) const {
  if (!verbose_) return;
  if (log_) {
    log_(line);
  } else {
    printable::Stderr() << style::Sanitize(line) << std::flush;
  }
}

void CleanupExtractedFiles(const std::vector<ExtractedFile>& files) {
  for (const ExtractedFile& f : files) {
    // Calling an empty std::function throws, hence the test.
    if (f.Cleanup) f.Cleanup();
  }
}

Extraction Extractor::ExtractZipFile(const std::string& zip_path, const std::string& target_dir) const {
  Extraction out;
  auto opened = openZip(zip_path);
  if (!opened.ok()) {
    out.error = Wrap(opened.error(), "failed to open zip file");
    return out;
  }
  std::error_code ec;
  Status made = files::MkdirAllConfined(target_dir, 0750, files::Confinement::OwnTemporary());
  // The umask can trim the mode given at creation, and a folder that was already there keeps its
  // own, so the mode is set explicitly.
  if (made.ok()) made = files::ChmodConfined(target_dir, 0750, files::Confinement::OwnTemporary());
  if (!made.ok()) {
    out.error = Wrap(made.error(), "failed to create target directory");
    return out;
  }

  // Select first, so that an archive past the caps is refused before a
  // byte is written.
  std::vector<Entry> selected;
  int64_t total = 0;
  {
    archive* a = opened->get();
    archive_entry* e = nullptr;
    for (size_t index = 0;; ++index) {
      int rc = archive_read_next_header(a, &e);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
        // A failure on the very first header means that the file is no zip; later ones are damage
        // inside an archive that did open.
        out.error = Wrap(index == 0 ? notAZip(a) : archiveError(a), "failed to open zip file");
        return out;
      }
      // Counts directories, links and unselected names too. With a cap of 2, the third header
      // (index 2) is refused.
      if (static_cast<int64_t>(index) >= maxEntries_) {
        out.error = Errorf("failed to open zip file: more than {} entries", maxEntries_);
        return out;
      }
      const char* raw = archive_entry_pathname(e);
      const std::string name = raw ? raw : "";
      if (archive_entry_filetype(e) != AE_IFREG) continue;  // directories, links, devices
      if (select_ && !select_(name)) continue;
      const std::string base = fs::path(name).filename().string();
      // Such names are typically the AppleDouble companions that macOS adds to archives.
      if (base.rfind("._", 0) == 0) continue;
      // Cleaning resolves the dots before the test below: "a/../../x" under /tmp/t becomes /tmp/x
      // and is skipped, while "/etc/x" becomes /tmp/t/etc/x and stays inside. A name such as
      // "a/.." resolves to the target folder itself and is skipped as well.
      const std::string full = gopath::Clean(target_dir + "/" + name);
      if (name.empty() || !files::WithinDirectory(full, target_dir) || gopath::Clean(target_dir) == full) {
        warn(fmt::format("Warning: Skipping potential path traversal: {}\n", name));
        continue;
      }
      Entry entry{index, name, full};
      entry.sizeKnown = archive_entry_size_is_set(e) != 0;
      // An undeclared size counts as 0 here, so the limits reach such an entry only while it is
      // written.
      entry.size = entry.sizeKnown ? archive_entry_size(e) : 0;
      if (maxFileSize_ > 0 && entry.size > maxFileSize_) {
        warn(fmt::format("Warning: Skipping file exceeding size limit: {} ({} bytes)\n", name, entry.size));
        continue;
      }
      total += entry.size;
      // Skipped entries have not been added. With a cap of 100, sizes of 60 and 40 pass, and one
      // more byte refuses the whole archive.
      if (total > maxTotalBytes_) {
        // Under a shared budget the limit is what is left of it; the input's
        // cap is what the user can act on.
        out.error = charge_ ? Errorf("failed to open zip file: the input expands to more than {} bytes", budgetCap_)
                            : Errorf("failed to open zip file: its files expand to more than {} bytes", maxTotalBytes_);
        return out;
      }
      entry.executable = (archive_entry_mode(e) & 0111) != 0;
      selected.push_back(std::move(entry));
    }
  }

  auto reopened = openZip(zip_path);
  if (!reopened.ok()) {
    out.error = Wrap(reopened.error(), "failed to open zip file");
    return out;
  }
  archive* a = reopened->get();
  archive_entry* e = nullptr;
  // Headers read so far in this pass. For selected entries 0 and 3, the first walk leaves it at 1;
  // the second reads headers 1, 2 and 3 and leaves it at 4, with the reader on entry 3's data.
  // This relies on `selected` being in archive order.
  size_t index = 0;
  // Sums real output over the files, unlike `total`, which saw declared sizes.
  int64_t written_total = 0;
  std::vector<char> buf(64 * 1024);
  for (const Entry& entry : selected) {
    if (ctx_.Done()) {
      out.error = Wrap(ctx_.Err(), "extraction stopped");
      return out;
    }
    // Walk to the entry's position; the reader seeks over the ones between.
    int rc = ARCHIVE_OK;
    while (index <= entry.index && (rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) ++index;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      out.error = Wrap(archiveError(a), "failed to open file in zip");
      return out;
    }
    // Every file made or written holds a lease for that step: a forced exit
    // then never empties the folder under a writer.
    const mode_t mode = entry.executable ? 0755 : 0644;
    int fd = -1;
    {
      // Lives to the end of this block, covering the folder, the file and its mode. The copy loop
      // takes a fresh lease per chunk, so none is held while data is decompressed.
      tempdirs::WriteLease creating;
      if (!creating) {
        out.error = Wrap(tempdirs::ErrExiting(), "extraction stopped");
        return out;
      }
      const files::Confinement inside = files::Confinement::Within(target_dir);
      Status folder = files::MkdirAllConfined(fs::path(entry.fullPath).parent_path().string(), 0755, inside);
      if (!folder.ok()) {
        int err = files::ErrnoOf(folder.error());
        out.error = Wrap(NewError(err == ENOSPC ? "no space left on device" : std::strerror(err)),
                         "failed to create directory");
        return out;
      }
      zolva::Result<files::UniqueFd> created = files::CreateConfined(entry.fullPath, O_RDWR | O_TRUNC, mode, inside);
      if (!created.ok()) {
        out.error = Wrap(errnoError(files::ErrnoOf(created.error())), "failed to create output file");
        return out;
      }
      // The umask may have taken bits away; none are added.
      (void)files::SetModeOfOpen(*created, mode, entry.fullPath);
      // Ownership passes to the plain descriptor, so nothing may return between here and the close
      // below; the copy loop leaves by break for that reason.
      fd = created->release();
    }
    // Never more than the declared size (or the per-entry limit when the
    // archive declares none), whatever the compressed stream holds.
    int64_t left = entry.sizeKnown ? entry.size : (maxFileSize_ > 0 ? maxFileSize_ : maxTotalBytes_);
    Status copied = OkStatus();
    while (left > 0) {
      if (ctx_.Done()) {
        copied = Wrap(ctx_.Err(), "extraction stopped");
        break;
      }
      // Reads at most one buffer and never past `left`: a declared 100000 bytes arrive as 65536
      // and then 34464 at most.
      la_ssize_t n = archive_read_data(a, buf.data(), static_cast<size_t>(std::min<int64_t>(left, buf.size())));
      if (n < 0) {
        copied = archiveError(a);
        break;
      }
      // The data ended before the limit, which is not an error.
      if (n == 0) break;
      written_total += n;
      // Tested before the budget is charged and before the write, so a chunk past the cap is
      // neither charged nor stored.
      if (written_total > maxTotalBytes_) {
        copied = Errorf("its files expand to more than {} bytes", maxTotalBytes_);
        break;
      }
      if (charge_ && !charge_(n)) {
        copied = Errorf("the input expands to more than {} bytes", budgetCap_);
        break;
      }
      tempdirs::WriteLease writing;
      if (!writing) {
        copied = Wrap(tempdirs::ErrExiting(), "extraction stopped");
        break;
      }
      copied = writeAll(fd, buf.data(), static_cast<size_t>(n));
      if (!copied.ok()) break;
      left -= n;
    }
    if (::close(fd) != 0 && copied.ok()) warn(fmt::format("Warning: Failed to close output file: {}\n", std::strerror(errno)));
    const std::string full = entry.fullPath;
    // A partial file has no entry in out.files yet, so no cleanup would reach it later.
    if (!copied.ok()) {
      (void)files::RemoveConfined(full, files::Confinement::OwnTemporary());
      out.error = Wrap(copied.error(), "failed to write file contents");
      return out;
    }
    const bool verbose = verbose_;
    // The cleanup holds copies instead of `this`, so it can still run after the Extractor is gone.
    auto log = log_;
    out.files.push_back({entry.name, full, entry.size, [full, verbose, log] {
                           Status removed = files::RemoveConfined(full, files::Confinement::OwnTemporary());
                           if (removed.ok() || !verbose) return;
                           std::string line = fmt::format("Warning: Failed to remove extracted file: {}\n",
                                                          std::strerror(files::ErrnoOf(removed.error())));
                           if (log) {
                             log(line);
                           } else {
                             printable::Stderr() << line << std::flush;
                           }
                         }});
  }
  return out;
}

}  // namespace zolva::extractor
