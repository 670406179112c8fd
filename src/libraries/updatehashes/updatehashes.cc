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

void RunErrors::Add(Error err) {
  ++count_;
  std::string message = err.Message();
  if (auto same = byMessage_.find(message); same != byMessage_.end()) {
    ++listed_.at(same->second).entries;
    return;
  }
  const size_t id = nextID_++;
  std::string cause = LookupCause(err);
  const size_t before = tally_.Listed().size();
  tally_.Add(id, [&](size_t) { return cause; });
  if (tally_.Listed().empty() || tally_.Listed().back() != id) return;  // counted under its cause
  byMessage_.emplace(message, id);
  listed_.emplace(id, Listing{std::move(err), std::move(message), std::move(cause), 1});
  if (tally_.Listed().size() == before) dropDisplaced();
}

void RunErrors::dropDisplaced() {
  // Ids are handed out in order and the tally keeps its order: the first
  // listing the tally no longer holds is the one it displaced.
  const std::vector<size_t>& held = tally_.Listed();
  size_t k = 0;
  for (auto it = listed_.begin(); it != listed_.end(); ++it, ++k) {
    if (k < held.size() && held[k] == it->first) continue;
    displacedExtra_[it->second.cause] += it->second.entries - 1;
    byMessage_.erase(it->second.message);
    listed_.erase(it);
    return;
  }
}

std::vector<Error> RunErrors::Listed() const {
  std::vector<Error> out;
  out.reserve(listed_.size());
  for (const auto& [id, l] : listed_) {
    out.push_back(l.entries == 1 ? l.err : WrapText(l.err, fmt::format("{} ({} lockfile entries)", l.message, l.entries)));
  }
  return out;
}

std::vector<size_t> RunErrors::ListedEntries() const {
  std::vector<size_t> out;
  out.reserve(listed_.size());
  for (const auto& [id, l] : listed_) out.push_back(l.entries);
  return out;
}

size_t RunErrors::Unlisted() const {
  size_t listed = 0;
  for (const auto& [id, l] : listed_) listed += l.entries;
  return count_ - listed;
}

std::map<std::string, size_t> RunErrors::UnlistedByCause() const {
  std::map<std::string, size_t> out = tally_.UnlistedByKind();
  for (const auto& [cause, extra] : displacedExtra_)
    if (extra > 0) out[cause] += extra;
  return out;
}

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
