#include "libraries/updatehashes/updatehashes.h"
#include "base/sanitize.h"
#include "libraries/updatehashes/internal.h"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "base/interrupted.h"
#include "base/files.h"
#include "base/gopath.h"
#include "frame/linediff.h"
#include "libraries/registry/status_error.h"

namespace zolva::updatehashes {

const Error& ErrNotLookedUp() {
  static const Error e = NewError("not looked up");
  return e;
}

std::string LookupCause(const Error& err) { return Is(err, ErrNotLookedUp()) ? "not looked up" : regerr::CauseOf(err); }

void RunErrors::Add(Error err) { FirstOfEachKept::Add(std::move(err), &LookupCause); }

}  // namespace zolva::updatehashes

namespace zolva::updatehashes::internal {

bool dropsAHash(const std::vector<std::string_view>& held, const std::vector<std::string_view>& now) {
  for (std::string_view hash : held)
    if (std::find(now.begin(), now.end(), hash) == now.end()) return true;
  return false;
}

Error entryError(const Error& stopped, const Error& err, std::string_view who) {
  // Once the registry was judged, a failure with no answer was most likely
  // met in its end, and a lookup under way was ended by the stop: each is
  // said as the stop is, not on its own.
  const bool unanswered = netidle::Unanswered(err) || Is(err, Canceled());
  if (stopped && (netidle::JudgesTheRun(err) || unanswered)) {
    return WrapText(Join({ErrNotLookedUp(), err}), fmt::format("{}: not looked up: stopped looking up packages", who));
  }
  return Wrapf(err, "{}", who);
}

printable::Writer outStream(const Options& opts) { return opts.out ? *opts.out : printable::Stdout(); }
printable::Writer logStream(const Options& opts) { return opts.log ? *opts.log : outStream(opts); }

namespace {

// The project a lockfile belongs to: the folder the command works on, or a
// named lockfile's own folder when it lies elsewhere.
files::Confinement projectOf(const Options& opts, const std::string& path) {
  std::string dir = opts.dir.empty() ? "." : opts.dir;
  if (files::WithinDirectory(path, dir)) return files::Confinement::Within(dir);
  return files::Confinement::Within(gopath::Dir(path));
}

}  // namespace

::zolva::Result<Parsed> readLockfile(const Options& opts, ::zolva::Result<std::string> (*detect)(const std::string&)) {
  Parsed p;
  p.path = opts.lockfilePath;
  if (p.path.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(std::string detected, detect(opts.dir.empty() ? "." : opts.dir));
    p.path = gopath::Clean(detected);  // "package-lock.json", not "./package-lock.json"
    if (opts.verbose) logStream(opts).Printf("Detected lockfile: {}\n", p.path);
  }
  ::zolva::Result<std::string> bytes = files::ReadBounded(p.path, files::kMaxDocumentFileBytes, projectOf(opts, p.path));
  if (!bytes.ok()) return Wrap(bytes.error(), "failed to read lockfile");
  p.bytes = std::move(*bytes);
  return p;
}

Status atomicWriteFile(const std::string& path, const std::string& data, const files::Confinement& project) {
  // A lockfile linked within its project has its target rewritten, the
  // link kept; one linked out of the project is refused.
  return files::WriteFileAtomicPrefixed(path, data, kTempPrefix, 0644, project);
}

Status diffAndWrite(const Context& ctx, const Options& opts, const std::string& path, const std::string& oldBytes,
                    const std::string& newBytes, Result* result) {
  if (Error stop = RefuseWriteWhenDone(ctx, path)) return stop;
  if (newBytes == oldBytes) return OkStatus();  // nothing placed: the file keeps its bytes and date
  std::string diff = linediff::Unified(oldBytes, newBytes, "a/" + path, "b/" + path, 3);
  if (!diff.empty()) outStream(opts) << "\n" << style::KeepLines(diff) << "\n" << std::flush;
  result->Diff = std::move(diff);
  if (opts.dryRun) return OkStatus();
  if (Status s = atomicWriteFile(path, newBytes, projectOf(opts, path)); !s.ok()) {
    return Wrap(s.error(), "failed to write lockfile");
  }
  return OkStatus();
}

}  // namespace zolva::updatehashes::internal
