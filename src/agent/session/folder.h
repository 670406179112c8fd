// One agent session's folder: $TMPDIR/zolvane-tarpen/<id>, shown to the user
// through the link .zolvane/session/<id> under the working directory. The
// id comes from the server, so it must be one plain path element, and the
// shared parent must be our own private folder.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/session/background_writer.h"
#include "agent/tools/tool.h"
#include "base/duration.h"
#include "base/file_stream.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "frame/logger.h"

namespace zolva::agent::session {

// Letters, digits, ".", "_" and "-", and not "." or "..".
bool isSafeSessionID(std::string_view id);

class DiskWriter : public tools::LogStore {
 public:
  // Computes both paths; touches no disk.
  explicit DiskWriter(std::string id);
  ~DiskWriter() override;

  // Whether an earlier session's folder of the same id is taken over: only
  // a session that resumes it continues its files; any other starts empty,
  // so nothing of the earlier one (its build report, say) passes as its own.
  enum class Earlier { kCleared, kResumed };
  // Makes the folder and its logs/ and tools/ (0700) and the link. Refuses
  // an unsafe id and a parent folder that is a link or not ours. A link
  // that cannot be made only costs the link: Path() is then the folder.
  Status Open(const Context& ctx, Earlier earlier);
  // The file of that name in the folder, opened once (created or emptied).
  Result<std::shared_ptr<files::FileStream>> Create(const std::string& name);
  // Writes a whole file (0600), replaced atomically; not flushed, as the
  // folder lives in the temporary directory.
  Status WriteFile(const std::string& name, std::string_view data);
  // Writes a whole record file (0600) without waiting for the disk: a
  // session writes one per tool call, and a lost record costs no user data.
  Status WriteRecord(const std::string& name, std::string_view data);
  Result<std::string> ReadFile(const std::string& name) const;

  const std::string& Path() const { return symPath_; }
  const std::string& TmpPath() const { return tmpPath_; }
  const std::string& ID() const { return id_; }

  Status StoreLog(const std::string& id, const std::string& text) override;
  Result<files::FileView> LoadLog(const std::string& id) override;

  // A logger writing both to `base` and to session.log (INFO and above).
  Result<logging::Logger> Logger(const Context& ctx, logging::HandlerPtr base);

  // Closes every file it opened; the folder stays.
  Status Close();

 private:
  std::string id_, tmpPath_, symPath_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<files::FileStream>> files_;
};
using DiskWriterPtr = std::shared_ptr<DiskWriter>;

// The folder every session folder lives in.
std::string sessionRoot();

// The bytes when they are one JSON value, else their JSON string literal.
std::string normalizeJSON(std::string_view bytes);

// RFC 3339 with up to nine fraction digits in local time.
std::string localTimestamp(std::chrono::system_clock::time_point t);

// One record per tool call in tools/NNN-<tool>.json.
class ToolLogger {
 public:
  // With a background writer the records are made and written on its thread.
  explicit ToolLogger(DiskWriterPtr sw, std::shared_ptr<BackgroundWriter> background = nullptr)
      : sw_(std::move(sw)), background_(std::move(background)) {}
  // `keep`, when given, keeps `params` and `output` alive and unchanged until
  // the record is written; without it they are copied.
  void LogToolCall(const std::string& request_id, const std::string& tool_name, std::string_view params,
                   Duration took, std::string_view output, const std::string& error,
                   std::chrono::system_clock::time_point started, std::shared_ptr<const void> keep = nullptr);

 private:
  std::mutex mu_;
  DiskWriterPtr sw_;
  std::shared_ptr<BackgroundWriter> background_;
  int seq_ = 0;
};

// Every record to each handler enabled at its level, in order.
logging::HandlerPtr newTeeHandler(std::vector<logging::HandlerPtr> handlers);

}  // namespace zolva::agent::session
