// The WorkflowRuns fake for the `checks logs` benchmarks: one Run of
// acme/app#1 with the check "test", whose log is LOGS_FAKE_BYTES (1 GiB by
// default) of generated lines, or the bytes of the file LOGS_FAKE_FILE,
// served page by page as the plane does. It names no error lines, so
// `--errors` falls back to reading the whole log for its tail.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/serve_until_stdin_closes.h"
#include "fake_workflow_runs.h"

namespace {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;

constexpr int64_t kPage = 1 << 20;
const std::string kLine = "2026-12-15T10:00:00Z step 3: compiling src/checks/logview/view.cc ok\n";

class LogsFake : public zolva::runs::testing::FakeWorkflowRuns {
 public:
  explicit LogsFake(int64_t size) : size_(size) {}
  explicit LogsFake(std::string log) : size_(static_cast<int64_t>(log.size())), log_(std::move(log)) {}
  grpc::Status GetJobLog(grpc::ServerContext*, const wr::GetJobLogRequest* r, wr::GetJobLogResponse* out) override {
    const int64_t from = std::min(r->offset(), size_);
    const int64_t to = std::min(size_, from + (r->limit() > 0 ? std::min(r->limit(), kPage) : kPage));
    std::string content;
    content.reserve(static_cast<size_t>(to - from));
    if (!log_.empty()) content.assign(log_, static_cast<size_t>(from), static_cast<size_t>(to - from));
    for (int64_t at = log_.empty() ? from : to; at < to;) {
      const size_t in = static_cast<size_t>(at % static_cast<int64_t>(kLine.size()));
      const size_t n = std::min<size_t>(kLine.size() - in, static_cast<size_t>(to - at));
      content.append(kLine, in, n);
      at += static_cast<int64_t>(n);
    }
    out->set_content(std::move(content));
    out->set_offset(from);
    out->set_next_offset(to);
    out->set_ended(to == size_);
    return grpc::Status::OK;
  }

 private:
  int64_t size_;
  std::string log_;
};

std::string readWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main() {
  const char* env = std::getenv("LOGS_FAKE_BYTES");
  const char* file = std::getenv("LOGS_FAKE_FILE");
  LogsFake fake = file != nullptr ? LogsFake(readWhole(file)) : LogsFake(env != nullptr ? std::atoll(env) : int64_t{1} << 30);
  fake.SetBearer("");
  const std::string parent = "instances/0123456789abcdef0123456789abcdef01234567";
  const std::string run = parent + "/runs/r1";
  const std::string w1 = run + "/workflowRuns/w1";
  fake.Answer("ListWorkflowRuns", "https://github.com/acme/app/pull/1@",
              R"({"workflow_runs":[{"name":")" + w1 + R"(","run":")" + run +
                  R"(","context":{"trigger":"TRIGGER_PRESUBMIT"}}]})");
  fake.Answer("GetRun", run, R"({"name":")" + run + R"(","phase":"DONE","outcome":"OUTCOME_FAILED"})");
  fake.Answer("ListWorkflowRuns", run + "@",
              R"({"workflow_runs":[{"name":")" + w1 + R"(","workflow":"ci","run":")" + run +
                  R"(","jobs":[{"name":"test","phase":"DONE","log_digest":"d","current_attempt":{"number":1}}]}]})");
  return zolva::bench::ServeUntilStdinCloses({&fake});
}
