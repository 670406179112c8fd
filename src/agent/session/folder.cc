/*
 * Keeps a session's files: Open runs first, checking the id and the shared parent and making the
 * folders that later writes go into. Streams from Create stay in a map under a mutex until Close,
 * while WriteFile and WriteRecord each write one whole file per call. Tool calls are numbered
 * under a lock, laid out as JSON text and written either at once or as a job of the background
 * writer. The session's logger sends its records through a tee to the caller's handler and to a
 * stream that Create opened.
 */
#include "agent/session/folder.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "base/confined_dir.h"
#include "base/files.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_indent.h"
#include "base/names.h"
#include "frame/loglevel.h"

namespace zolva::agent::session {

namespace fs = std::filesystem;

bool isSafeSessionID(std::string_view id) { return PlainPathElement(id); }

// Falls back to /tmp when the system reports no usable temporary folder, so the caller gets a path
// either way; nothing is made or checked here.
std::string sessionRoot() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return (tmp / "zolvane-tarpen").string();
}

namespace {

// The shared parent: made 0700 when missing; an existing one must be a real
// folder of ours (a link or someone else's folder could redirect every
// session's files), and is narrowed to 0700.
Status ensurePrivateRoot(const std::string& root) {
  ZOLVA_RETURN_IF_ERROR(files::MkdirConfined(root, 0700, files::Confinement::OwnTemporary()));
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and report the folder behind it, and
  // the link test below could not fire.
  if (::lstat(root.c_str(), &st) != 0) return Errorf("lstat {}: {}", root, std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return Errorf("refusing session folder root {}: it is a symbolic link", root);
  if (!S_ISDIR(st.st_mode)) return Errorf("refusing session folder root {}: not a directory", root);
  if (st.st_uid != ::geteuid()) return Errorf("refusing session folder root {}: owned by another user", root);
  // Only the permission bits are compared: 0755 is narrowed, while a folder already at 0700 is
  // left untouched.
  if ((st.st_mode & 0777) != 0700) ZOLVA_RETURN_IF_ERROR(files::ChmodConfined(root, 0700, files::Confinement::OwnTemporary()));
  return OkStatus();
}

Status mkdirPrivate(const std::string& path) {
  ZOLVA_RETURN_IF_ERROR(files::MkdirAllConfined(path, 0700, files::Confinement::OwnTemporary()));
  // The mode passed when making a folder has no effect on one that exists, as in a resumed
  // session, so it is set again here.
  return files::ChmodConfined(path, 0700, files::Confinement::OwnTemporary());
}

// The folder of the link the user is shown lies in the working folder,
// which may be a checkout: a link on its way is followed only while it
// stays inside (a cloned .zolvane/session -> ../../victim is refused before
// anything there is made, chmodded or deleted). The folder is narrowed to
// 0700, as a new one is made.
Result<files::ConfinedDir> makeLinkFolder(const std::string& dir) {
  Result<std::string> inside = files::ResolveConfined(dir, files::Confinement::WorkingFolder(), "write");
  if (!inside.ok()) return inside.error();
  ZOLVA_ASSIGN_OR_RETURN(files::ConfinedDir root, files::ConfinedDir::OpenFollowingInnerLinks("."));
  ZOLVA_RETURN_IF_ERROR(root.MkdirAll(dir, 0700));
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd fd, root.OpenDir(dir));
  ZOLVA_RETURN_IF_ERROR(files::SetModeOfOpen(fd, 0700, dir));
  return root;
}

// The id becomes part of a file name under logs/, so a slash, a blank or an empty id is refused.
// Dots may pass, because ".log" is appended: ".." gives the plain name "...log".
Status validLogID(const std::string& id) {
  static const std::regex kLogID("^[a-zA-Z0-9:._-]+$");
  if (!std::regex_match(id, kLogID)) return Errorf("invalid log ID: {}", gotext::Quote(id));
  return OkStatus();
}

}  // namespace

DiskWriter::DiskWriter(std::string id) : id_(std::move(id)) {
  tmpPath_ = sessionRoot() + "/" + id_;
  symPath_ = ".zolvane/session/" + id_;
}

DiskWriter::~DiskWriter() { (void)Close(); }

Status DiskWriter::Open(const Context& ctx, Earlier earlier) {
  // Comes before any use of the paths: with an id of ".." tmpPath_ would name the parent of the
  // shared root, and the clearing below would be aimed at it.
  if (!isSafeSessionID(id_)) return Errorf("invalid session id {}: not a single path element", gotext::Quote(id_));
  ZOLVA_RETURN_IF_ERROR(ensurePrivateRoot(sessionRoot()));
  if (earlier == Earlier::kCleared) {
    ZOLVA_RETURN_IF_ERROR(files::RemoveAllConfined(tmpPath_, files::Confinement::OwnTemporary()));
  }
  // The session folder is listed itself, ahead of its subfolders, because mkdirPrivate sets the
  // mode of the last path element only.
  for (const std::string& dir : {tmpPath_, tmpPath_ + "/logs", tmpPath_ + "/tools"}) {
    ZOLVA_RETURN_IF_ERROR(mkdirPrivate(dir));
  }
  Result<files::ConfinedDir> folder = makeLinkFolder(fs::path(symPath_).parent_path().string());
  if (!folder.ok()) {
    logging::WarnContext(ctx, "could not create session symlink directory; using temp path directly", "err",
                         folder.error().Message(), "path", tmpPath_);
    // From here Path() returns the real folder, so what the user is shown still leads to the
    // files; the session goes on and Open reports success.
    symPath_ = tmpPath_;
    return OkStatus();
  }
  (void)folder->RemoveEntry(symPath_);
  // A symbolic link cannot be made over an existing entry, so one left by an earlier session of
  // this id had to be removed first. Failure of that removal is ignored, as it shows up here.
  if (Status linked = folder->Symlink(tmpPath_, symPath_); !linked.ok()) {
    logging::WarnContext(ctx, "could not create session symlink; using temp path directly", "err",
                         linked.error().Message(), "path", tmpPath_);
    symPath_ = tmpPath_;
  }
  return OkStatus();
}

Result<std::shared_ptr<files::FileStream>> DiskWriter::Create(const std::string& name) {
  std::lock_guard<std::mutex> held(mu_);
  auto it = files_.find(name);
  // A later call for the same name shares the first stream. Opening again would truncate what was
  // already written; the lock is held through the open so that two callers cannot both do it.
  if (it != files_.end()) return it->second;
  std::string path = tmpPath_ + "/" + name;
  ZOLVA_ASSIGN_OR_RETURN(std::shared_ptr<files::FileStream> f,
                         files::OpenStream(path, O_TRUNC, 0600, files::Confinement::OwnTemporary()));
  files_[name] = f;
  return f;
}

Status DiskWriter::WriteFile(const std::string& name, std::string_view data) {
  return files::WriteScratchFileOwnerOnly(tmpPath_ + "/" + name, data, files::Confinement::OwnTemporary());
}

Status DiskWriter::WriteRecord(const std::string& name, std::string_view data) {
  std::string path = tmpPath_ + "/" + name;
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd out,
                         files::CreateConfined(path, O_WRONLY | O_TRUNC, 0600, files::Confinement::OwnTemporary()));
  // The creation mode does not change a file that already exists, so the mode is set on the open
  // descriptor before any data goes in.
  Status s = files::SetModeOfOpen(out, 0600, path);
  // Taken out of its owner so that close is called by hand and its result can be checked; from
  // here each path must reach that close.
  int fd = out.release();
  if (s.ok()) s = files::WriteAll(fd, data, path);
  // A close error is reported only when the steps before it succeeded, so the first failure is the
  // one returned.
  if (::close(fd) != 0 && s.ok()) s = Errorf("close {}: {}", path, std::strerror(errno));
  // A record cut short would not be readable JSON, so on failure the file is removed rather than
  // left half written.
  if (!s.ok()) (void)files::RemoveConfined(path, files::Confinement::OwnTemporary());
  return s;
}

Result<std::string> DiskWriter::ReadFile(const std::string& name) const { return files::ReadFile(tmpPath_ + "/" + name, files::Confinement::OwnTemporary()); }

Status DiskWriter::StoreLog(const std::string& id, const std::string& text) {
  ZOLVA_RETURN_IF_ERROR(validLogID(id));
  return WriteFile("logs/" + id + ".log", text);
}

Result<files::FileView> DiskWriter::LoadLog(const std::string& id) {
  ZOLVA_RETURN_IF_ERROR(validLogID(id));
  return files::FileView::Open(tmpPath_ + "/logs/" + id + ".log", files::Confinement::OwnTemporary());
}

Result<logging::Logger> DiskWriter::Logger(const Context& ctx, logging::HandlerPtr base) {
  ZOLVA_ASSIGN_OR_RETURN(std::shared_ptr<files::FileStream> file, Create("session.log"));
  // Static because the handler is given its address, and the logger can outlive this call.
  static const std::atomic<int> kInfoLevel{loglevel::kInfo};
  // The handler keeps a raw stream; the writer keeps the file open until Close.
  logging::HandlerPtr text = logging::NewTextHandler(file.get(), &kInfoLevel);
  std::vector<logging::HandlerPtr> handlers;
  if (base) handlers.push_back(std::move(base));
  handlers.push_back(std::move(text));
  return logging::Logger(ctx, newTeeHandler(std::move(handlers)));
}

// Goes on after a failed file, so one error does not leave the others open, and joins the errors
// at the end. Streams already closed are skipped, which lets the destructor call this again after
// an explicit Close.
Status DiskWriter::Close() {
  std::lock_guard<std::mutex> held(mu_);
  std::vector<Error> errs;
  for (auto& [name, f] : files_) {
    if (f->is_open()) {
      if (Status closed = f->Close(); !closed.ok()) errs.push_back(Errorf("close {}: failed", name));
    }
  }
  if (errs.empty()) return OkStatus();
  return Join(std::move(errs));
}

namespace {

// Bytes that are not valid UTF-8 become the replacement character; with the library's default
// handling dump would throw on them.
std::string jsonString(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A value of the tool record, one level deep in it: JSON laid out with the
// record, anything else as a string.
void appendRecordValue(std::string& out, std::string_view bytes) {
  if (!jsonindent::IndentTo(out, bytes, 2, 1)) out += jsonString(bytes);
}

}  // namespace

// Valid JSON comes back byte for byte, without new layout: {"a":1} stays as it is, while the bare
// word hello becomes "hello" with its quotes.
std::string normalizeJSON(std::string_view bytes) {
  if (jsonindent::Valid(bytes)) return std::string(bytes);
  return jsonString(bytes);
}

std::string localTimestamp(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t sec = ns / 1000000000;
  int64_t nsec = ns % 1000000000;
  // Division rounds toward zero, so times before 1970 leave a negative remainder. One nanosecond
  // before the epoch gives 0 s and -1 ns, which becomes -1 s and 999999999 ns.
  if (nsec < 0) {
    nsec += 1000000000;
    --sec;
  }
  Time tm = TimeFromUnix(sec, nsec);
  std::time_t tt = static_cast<std::time_t>(sec);
  struct tm local {};
  ::localtime_r(&tt, &local);
  // The offset is the one in force at that instant, so daylight saving time follows the timestamp
  // and not the present day.
  tm.offset_seconds = static_cast<int>(local.tm_gmtoff);
  return FormatRFC3339Nano(tm);
}

namespace {

// Laid out by hand into one text: the parameters and the output can be
// large, and are copied through once rather than parsed and written again.
std::string toolRecord(const std::string& request_id, const std::string& tool_name, std::string_view params,
                       Duration took, std::string_view output, const std::string& error,
                       std::chrono::system_clock::time_point started) {
  std::string text;
  // The 256 covers the keys, names and timestamp in the usual case; escaping or indenting may
  // still make the text grow beyond the reservation.
  text.reserve(params.size() + output.size() + error.size() + 256);
  text.append("{\n  \"request_id\": ").append(jsonString(request_id));
  text.append(",\n  \"tool_name\": ").append(jsonString(tool_name));
  text.append(",\n  \"parameters\": ");
  appendRecordValue(text, params);
  // An empty output leaves the "result" key out altogether, and an empty error does the same for
  // "error".
  if (!output.empty()) {
    text.append(",\n  \"result\": ");
    appendRecordValue(text, output);
  }
  if (!error.empty()) text.append(",\n  \"error\": ").append(jsonString(error));
  text.append(",\n  \"started_at\": ").append(jsonString(localTimestamp(started)));
  // Fractions of a millisecond are cut off: 1.9 ms is recorded as 1.
  text.append(",\n  \"duration_ms\": ")
      .append(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()))
      .append("\n}");
  return text;
}

}  // namespace

void ToolLogger::LogToolCall(const std::string& request_id, const std::string& tool_name, std::string_view params,
                             Duration took, std::string_view output, const std::string& error,
                             std::chrono::system_clock::time_point started, std::shared_ptr<const void> keep) {
  int n = 0;
  {
    // The lock covers only the number, so parallel calls get distinct file names without waiting
    // for each other's writes.
    std::lock_guard<std::mutex> held(mu_);
    n = ++seq_;
  }
  // Padding to three digits keeps names in call order when sorted, 007 before 012; call 1000
  // simply gets four digits.
  std::string name = fmt::format("tools/{:03d}-{}.json", n, tool_name);
  if (!background_) {
    (void)sw_->WriteRecord(name, toolRecord(request_id, tool_name, params, took, output, error, started));
    return;
  }
  // Without an owner the caller's views end with this call: the job keeps copies.
  if (!keep) {
    auto copies = std::make_shared<std::pair<std::string, std::string>>(std::string(params), std::string(output));
    params = copies->first;
    output = copies->second;
    // Moving the pointer leaves the strings where they are, so the two views set above stay valid
    // for as long as the job holds `keep`.
    keep = std::move(copies);
  }
  // The captured sw_ keeps the disk writer alive until the job has run. Post can block while too
  // many bytes are waiting, and after Stop it writes the record on this thread.
  background_->Post(params.size() + output.size(),
                    [sw = sw_, name, request_id, tool_name, params, output, keep, took, error, started] {
                      (void)sw->WriteRecord(name, toolRecord(request_id, tool_name, params, took, output, error, started));
                    });
}

namespace {

// Passes a record on to several handlers, each with its own level. Deriving one with attributes or
// a group builds a new tee over derived children and leaves this one unchanged.
class TeeHandler : public logging::Handler {
 public:
  explicit TeeHandler(std::vector<logging::HandlerPtr> handlers) : handlers_(std::move(handlers)) {}
  bool Enabled(const Context& ctx, int level) const override {
    for (const auto& h : handlers_) {
      if (h->Enabled(ctx, level)) return true;
    }
    return false;
  }
  void Handle(const Context& ctx, const logging::Record& r) override {
    for (const auto& h : handlers_) {
      // Asked again for each handler, since the tee counts as enabled when one of them is: with a
      // base at warning level, an info record reaches session.log alone.
      if (h->Enabled(ctx, r.level)) h->Handle(ctx, r);
    }
  }
  logging::HandlerPtr WithAttrs(std::vector<logging::Attr> attrs) const override {
    std::vector<logging::HandlerPtr> next;
    // The attributes are copied for each child, not moved, because the next child needs them too.
    for (const auto& h : handlers_) next.push_back(h->WithAttrs(attrs));
    return std::make_shared<TeeHandler>(std::move(next));
  }
  logging::HandlerPtr WithGroup(std::string name) const override {
    std::vector<logging::HandlerPtr> next;
    for (const auto& h : handlers_) next.push_back(h->WithGroup(name));
    return std::make_shared<TeeHandler>(std::move(next));
  }

 private:
  std::vector<logging::HandlerPtr> handlers_;
};

}  // namespace

logging::HandlerPtr newTeeHandler(std::vector<logging::HandlerPtr> handlers) {
  return std::make_shared<TeeHandler>(std::move(handlers));
}

}  // namespace zolva::agent::session
