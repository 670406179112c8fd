// Unpacks a ZIP file into a directory without letting any entry escape it:
// regular files only, written 0644 (0755 when the entry is executable), no
// link, device or set-id bit ever created, and bounded in entries and bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::extractor {

inline constexpr int64_t kDefaultMaxFileSize = 10LL << 30;    // per entry, declared size
inline constexpr int64_t kDefaultMaxEntries = 1'000'000;      // per extraction
inline constexpr int64_t kDefaultMaxTotalBytes = 16LL << 30;  // per extraction

struct ExtractedFile {
  std::string Path;      // the entry's name as stored
  std::string FullPath;  // where it was written
  int64_t Size = 0;      // the declared uncompressed size
  std::function<void()> Cleanup;
};

// The files written, and the error that stopped the extraction (the files
// written before it are still listed, for the caller to clean up).
struct Extraction {
  std::vector<ExtractedFile> files;
  Error error;
};

class Extractor;
using Option = std::function<void(Extractor&)>;
Option WithVerbose(bool verbose);
// Where verbose warnings go (standard error by default, never standard output).
Option WithLog(std::function<void(const std::string&)> log);
Option WithMaxFileSize(int64_t bytes);  // zero or less: no per-entry limit
Option WithMaxEntries(int64_t entries);
Option WithMaxTotalBytes(int64_t bytes);
// Only entries whose names `select` accepts are written; the others are
// never read.
Option WithSelect(std::function<bool(const std::string&)> select);
// The extraction stops between entries and between chunks once `ctx` is done.
Option WithContext(Context ctx);
// A byte budget shared with other extractions: `charge(n)` is asked before
// each chunk of n bytes is written and answers false once the budget of
// `cap` bytes is spent, which stops this extraction at once.
Option WithByteBudget(std::function<bool(int64_t)> charge, int64_t cap);

class Extractor {
 public:
  Extraction ExtractZipFile(const std::string& zip_path, const std::string& target_dir) const;

 private:
  friend Extractor NewExtractor(const std::vector<Option>&);
  friend Option WithVerbose(bool);
  friend Option WithLog(std::function<void(const std::string&)>);
  friend Option WithMaxFileSize(int64_t);
  friend Option WithMaxEntries(int64_t);
  friend Option WithMaxTotalBytes(int64_t);
  friend Option WithSelect(std::function<bool(const std::string&)>);
  friend Option WithContext(Context);
  friend Option WithByteBudget(std::function<bool(int64_t)>, int64_t);
  void warn(const std::string& line) const;

  bool verbose_ = false;
  int64_t maxFileSize_ = kDefaultMaxFileSize;
  int64_t maxEntries_ = kDefaultMaxEntries;
  int64_t maxTotalBytes_ = kDefaultMaxTotalBytes;
  std::function<void(const std::string&)> log_;
  std::function<bool(const std::string&)> select_;
  Context ctx_ = Context::Background();
  std::function<bool(int64_t)> charge_;
  int64_t budgetCap_ = 0;
};

Extractor NewExtractor(const std::vector<Option>& options = {});

void CleanupExtractedFiles(const std::vector<ExtractedFile>& files);

}  // namespace zolva::extractor
