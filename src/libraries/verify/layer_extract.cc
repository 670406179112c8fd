/*
 * Unpacks a layer's tar entry by entry through libarchive, handing accepted entries to a
 * tarentries::Writer. Analyzer::extractLayer opens the layer, sets the caps and verbose callbacks,
 * and passes them to ExtractLayerStream, whose pull callback counts bytes and checks for
 * cancellation before each read. Success is returned only after the reader has been drained past
 * the tar's end.
 */
#include "libraries/verify/layer_extract.h"

#include <archive_entry.h>
#include <sys/stat.h>

#include <chrono>

#include "base/sanitize.h"
#include "libraries/verify/analyzer.h"
#include "oci/image.h"

namespace zolva::analyzer {

namespace {

// Strips newlines so that an entry's name cannot spread over several output lines; a null name
// prints as empty.
std::string printable(const char* name) { return style::SanitizeStripNewlines(name ? name : ""); }

// Reads the stream to its end after the tar's end marker: the layer's
// digest is checked only there, so a forged layer fails rather than passes.
Status drain(const Context& ctx, oci::Reader& in) {
  std::string buf(64 * 1024, '\0');
  for (;;) {
    if (ctx.Done()) return ctx.Err();
    ZOLVA_ASSIGN_OR_RETURN(size_t n, in.Read(buf.data(), buf.size()));
    if (n == 0) return OkStatus();
  }
}

}  // namespace

Status ExtractLayerStream(const Context& ctx, oci::Reader& in, const std::string& dir, const LayerStreamOptions& opts) {
  int64_t read = 0;
  // Borrows `read`, `in`, `ctx` and `opts`, all of which outlive the stream that calls it.
  auto pull = [&](char* buf, size_t n) -> zolva::Result<size_t> {
    if (ctx.Done()) return ctx.Err();
    ZOLVA_ASSIGN_OR_RETURN(size_t got, in.Read(buf, n));
    read += static_cast<int64_t>(got);
    if (opts.progress) opts.progress(read);
    return got;
  };
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<tarentries::Stream> stream, tarentries::Stream::Open(pull, kLayerBlockBytes));
  ZOLVA_ASSIGN_OR_RETURN(tarentries::Writer writer, tarentries::Writer::Open(dir, opts.limits));
  auto note = [&](const std::string& line) {
    if (opts.note) opts.note(line);
  };
  archive* a = stream->get();
  for (;;) {
    archive_entry* e = nullptr;
    const int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) return drain(ctx, in);
    // libarchive's codes fall as severity rises: a warning still leaves an entry to work with,
    // while anything below it ends the extraction.
    if (rc < ARCHIVE_WARN) return stream->Failure("error reading tar header");
    if (ctx.Done()) return ctx.Err();
    const char* name = archive_entry_pathname(e);
    std::optional<std::string> rel = name ? tarentries::SafeRelative(name) : std::nullopt;
    if (!rel) {
      note(fmt::format("Skipping entry outside the layer folder: {}\n", printable(name)));
      continue;
    }
    const mode_t type = archive_entry_filetype(e);
    Status wrote = OkStatus();
    if (type == AE_IFDIR) {
      wrote = writer.MakeDir(*rel);
    } else if (type == AE_IFREG && archive_entry_hardlink(e) == nullptr) {
      // Hard links can be reported as regular files, so the condition above tests for them too and
      // they are skipped. The mask keeps the permission, set-id and sticky bits and drops the file
      // type.
      wrote = writer.WriteFile(a, *rel, archive_entry_mode(e) & 07777, archive_entry_size(e));
    } else {
      note(fmt::format("Skipping {}: not a regular file or folder\n", printable(name)));
      continue;
    }
    if (wrote.ok()) continue;
    // The order of these checks matters: a cap, a cancellation and a broken source each end the
    // extraction, and what is left is a problem of this entry alone, which is skipped. Noting a
    // source failure as a skip would hide a truncated layer.
    if (wrote.error().As<tarentries::LimitError>() != nullptr) return wrote;
    // A failed read of the content is the stream's, not the entry's.
    if (ctx.Done()) return ctx.Err();
    if (stream->SourceFailed()) return stream->Failure("failed to read tar stream");
    note(fmt::format("Skipping {}: {}\n", printable(name), style::SanitizeStripNewlines(wrote.error().Message())));
  }
}

Status Analyzer::extractLayer(const Context& ctx, oci::Layer& layer, const std::string& dir) {
  zolva::Result<int64_t> size = layer.Size();
  // An unknown size costs only the progress output; -1 turns it off and extraction goes on.
  const int64_t total = size.ok() ? *size : -1;
  constexpr double kMB = 1048576.0;
  if (verbose_ && total >= 0) printf("Streaming extraction of {:.2f} MB layer...\n", total / kMB);
  zolva::Result<oci::ReaderPtr> in = layer.Uncompressed();
  if (!in.ok()) return Wrap(in.error(), "failed to get uncompressed layer");
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  LayerStreamOptions opts;
  opts.limits.maxEntries = extractor::kDefaultMaxEntries;
  // Charges the written bytes to the analyzer through chargeBytes, not to a counter of this call.
  opts.limits.charge = [this](int64_t n) { return chargeBytes(n); };
  if (verbose_) opts.note = [this](const std::string& line) { printf(std::string_view(line)); };
  // Requiring a positive total also keeps the percentage from dividing by zero.
  if (verbose_ && total > 0) {
    // The total is the stored (compressed) size and the count is of
    // uncompressed bytes: the figures are capped so they never exceed it.
    opts.progress = [&, total](int64_t done) {
      const Clock::time_point now = Clock::now();
      // Limits output to one line in five seconds, so a quick layer prints none. With a stored
      // size of 10 MB and 25 MB read, the line shows 100.0% (10.00/10.00 MB).
      if (now - last <= std::chrono::seconds(5)) return;
      last = now;
      const double shown = static_cast<double>(std::min(done, total));
      printf("Extraction progress: {:.1f}% ({:.2f}/{:.2f} MB)\n", std::min(100.0, 100.0 * done / total), shown / kMB,
             total / kMB);
    };
  }
  Status done = ExtractLayerStream(ctx, **in, dir, opts);
  if (!done.ok()) return Wrap(done.error(), "failed to extract layer");
  if (verbose_) {
    printf("Streaming extraction completed successfully in {:.2f} seconds\n",
           std::chrono::duration<double>(Clock::now() - start).count());
  }
  return OkStatus();
}

}  // namespace zolva::analyzer
