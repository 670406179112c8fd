// The lower layer of the log views: one page of a check's log placed at
// true log offsets (through the run API's page splitter), a byte range read
// over as many pages as it takes, and the split of pieces into lines of at
// most 16,384 bytes each. Everything here only reads; a reader belongs to
// one view or quote and caches nothing beyond the digest and the gaps.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "checks/logview/job.h"
#include "checks/logview/saturate.h"
#include "checks/runs/logs.h"
#include "platform/sandbox/clients.h"

namespace zolva::logview {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;

inline constexpr size_t kLineLimit = 16384;

using piece = runs::LogPiece;

struct line {
  int64_t offset = 0;
  int64_t end = 0;
  std::string text;  // at most kLineLimit bytes
  bool cut = false;
  bool complete = false;
  bool marker = false;
};


// Places one page's content in the log (the run API's splitter).
zolva::Result<std::vector<piece>> splitPage(int64_t offset, std::string_view content, int64_t next,
                                            const google::protobuf::RepeatedPtrField<wr::LogGap>& gaps);

class reader {
 public:
  reader(Client& client, Job job) : client_(&client), job_(std::move(job)) {}

  struct Page {
    std::vector<piece> pieces;
    int64_t next = 0;
    bool done = false;
  };
  zolva::Result<Page> page(const Context& ctx, int64_t offset, int64_t limit);

  struct Range {
    std::vector<piece> pieces;
    int64_t reached = 0;
    bool ended = false;
  };
  zolva::Result<Range> readRange(const Context& ctx, int64_t from, int64_t to);

  // Walks the lines from `from` to the log's current end; `each` answers
  // whether to go on. `onPiece`, when given, sees each piece before its
  // lines. Answers the offset reached.
  zolva::Result<int64_t> scan(const Context& ctx, int64_t from, const std::function<bool(line&)>& each,
                              const std::function<void(const piece&)>& onPiece = {});

  Client& client() { return *client_; }
  const Job& job() const { return job_; }
  const std::string& digest() const { return digest_; }
  const std::map<int64_t, wr::LogGap>& gaps() const { return gaps_; }

 private:
  Client* client_;
  Job job_;
  std::string digest_;
  std::map<int64_t, wr::LogGap> gaps_;
};

// Assembles lines from pieces given in log order.
class splitter {
 public:
  explicit splitter(std::function<bool(line&)> each) : each_(std::move(each)) {}
  bool feed(const piece& p);
  bool flush();

 private:
  std::function<bool(line&)> each_;
  line open_;
  bool building_ = false;
};

std::vector<line> linesOf(const std::vector<piece>& pieces);

// One line made fit for a short quotation: escapes gone, cut at its first
// line feed, the last carriage-return rewrite kept, at most 400 bytes (200
// at each end around a marker of what was left out).
std::string cleanLine(std::string_view text);

}  // namespace zolva::logview
