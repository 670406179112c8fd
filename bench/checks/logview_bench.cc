// The log views' hot paths, each beside a peer that logview.sh runs on the
// same bytes: the guest-output sanitiser over 100 MiB of log text (peer:
// `tr -d` of the control bytes), the grep view over a 64 MiB log served by
// the loopback fake (peer: `grep -c -E`), and decoding and drawing a
// 262,144-span exec tree (peer: `protoc --decode_raw`). With
// LOGVIEW_BENCH_WRITE=DIR the inputs are written there for the peers.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include "checks/logview/view.h"
#include "commands/checks/checks_logs_view.h"
#include "fake_workflow_runs.h"
#include "platform/connection/connection.h"
#include "platform/sandbox/clients.h"
#include "primitives/auth/credentials.h"
#include "sandbox/runtime/workflowrun/v1/exectree.pb.h"
#include "tests/fake/platform/scripted_server.h"

namespace {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;

// Repeats the sample block and cuts it to exactly size bytes, so the last line may be incomplete.
// The same size always gives the same text.
std::string logText(size_t size) {
  // The block mixes colour escapes, a title sequence ended by BEL, a tab and a CRLF ending, so the
  // sanitiser meets control bytes throughout. One line in the five matches the grep benchmark's
  // pattern.
  const std::string lines =
      "2026-12-15T10:00:00Z \x1b[32mok\x1b[0m   zolva/checks/logview  0.412s\n"
      "=== RUN   TestTailKeepsALongLastLine\n"
      "--- FAIL: TestGrepGroupsMatches (0.01s)\n"
      "\tview_test.go:42: got 3 excerpts, want 2\r\n"
      "building src/checks/logview/view.cc \x1b]0;make\x07[ 42%]\n";
  std::string s;
  // The loop overshoots by less than one block, so this reservation covers it without a
  // reallocation.
  s.reserve(size + lines.size());
  while (s.size() < size) s += lines;
  s.resize(size);
  return s;
}

const std::string& text100() {
  static const std::string s = logText(100u << 20);
  return s;
}

// Discards output but reports every write as successful. The base class would refuse the
// characters and put the ostream into a failed state.
class NullBuf : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int overflow(int c) override { return c; }
};

void BM_GuestOutputSanitise(benchmark::State& state) {
  NullBuf buf;
  std::ostream out(&buf);
  const std::string& text = text100();
  for (auto _ : state) {
    // A new filter per iteration, so nothing held back from one pass leaks into the next.
    zolva::commands::checks::guestOutput guest(out, false);
    // 100 MiB in 64 KiB pieces makes 1,600 writes. The cuts ignore line and escape boundaries, so
    // a sequence can be split between two writes.
    for (size_t at = 0; at < text.size(); at += 65536) (void)guest.Write(std::string_view(text).substr(at, 65536));
    (void)guest.Flush();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GuestOutputSanitise)->Unit(benchmark::kMillisecond);

void BM_GrepView(benchmark::State& state) {
  // The library may call a benchmark function several times while it settles on an iteration
  // count; being static, the log is built only once.
  static const std::string log = logText(64u << 20);
  zolva::runs::testing::FakeWorkflowRuns fake;
  fake.SetBearer(zolva::runs::testing::kBearer);
  fake.ServeLog("test", {{log}}, 1 << 20);
  // The server is handed a pointer to fake, which is declared earlier and so destroyed later.
  // Server, connection and client are all set up outside the timed loop.
  auto server = zolva::fake::StartFakePlatform({&fake});
  auto conn = zolva::platform::connection::Dial(server->url(),
                                                {zolva::auth::NewFromToken(zolva::runs::testing::kBearer), "", "", false});
  zolva::platform::sandbox::WorkflowRunsClient client(*conn);
  re2::RE2 pattern("FAIL: Test[A-Z]");
  zolva::logview::Limits limits;
  // Both limits are far above the log's 67,108,864 bytes, so they do not cut the search short.
  limits.Max = 1 << 30;
  limits.MaxBytes = 1 << 30;
  int64_t matches = 0;
  for (auto _ : state) {
    auto got = zolva::logview::Grep(zolva::Context::Background(), client, pattern, {"w", "", "test", 1}, limits);
    if (!got.ok()) state.SkipWithError(got.error().Message().c_str());
    // Holds the last iteration's count, or 0 if that one failed. Reported as a counter, it can be
    // compared with the count from the grep peer.
    matches = got.ok() ? got->Summary.Shown : 0;
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_GrepView)->Unit(benchmark::kMillisecond);

// Builds a tree with no output ranges and no start times: parents, pids, names, durations, exit
// codes and flags only. Any change here also changes the tree.bin written for the peer.
wr::ExecTreeDocument bigTree() {
  wr::ExecTreeDocument doc;
  doc.set_step(0);
  doc.set_step_name("build");
  doc.set_status("failed");
  wr::ExecTree* t = doc.mutable_tree();
  t->set_mechanism(wr::MECHANISM_EBPF);
  for (const char* name : {"bash", "make", "cc1plus", "as", "ld", "go", "compile", "link", "python3", "sh"})
    t->add_names(name);
  const uint32_t n = 262144;
  t->set_span_count(n);
  for (uint32_t i = 0; i < n; ++i) {
    // The cap at i keeps the parent inside the tree: span 1 gets 1 and hangs off the root, span 9
    // gets 3 and hangs off span 6.
    t->add_parent_distance(i == 0 ? 0 : std::min<uint32_t>(i, 1 + i % 7));
    t->add_pid_delta(1);
    t->add_name_index(i % 10);
    t->add_duration_ns(uint64_t{i} * 7919 % 1000000000);
    t->add_exit_code(i % 50 == 0 ? 1 : 0);
    t->add_flags(wr::SPAN_FLAG_EXITED);
  }
  doc.mutable_inferred_failure()->set_span(50);
  return doc;
}

void BM_DecodeAndDrawExecTree(benchmark::State& state) {
  static const std::string bytes = bigTree().SerializeAsString();
  size_t drawn = 0;
  for (auto _ : state) {
    wr::ExecTreeDocument doc;
    // Parsing the bytes is part of the measured time, as it is for the peer, which also starts
    // from serialised bytes.
    doc.ParseFromString(bytes);
    std::string out;
    if (!zolva::commands::checks::renderExecDocument(out, doc, false).ok()) state.SkipWithError("does not decode");
    drawn = out.size();
  }
  // The size of the drawing shows whether two runs rendered the same amount, without which their
  // times would not be comparable.
  state.counters["drawn_bytes"] = static_cast<double>(drawn);
}
BENCHMARK(BM_DecodeAndDrawExecTree)->Unit(benchmark::kMillisecond);

// Writes the peers' inputs once, before the benchmarks run.
const bool written = [] {
  // Runs while the namespace-scope constant is initialised, so before main. The texts come from
  // functions rather than globals, so they do not depend on initialisation order.
  const char* dir = std::getenv("LOGVIEW_BENCH_WRITE");
  if (dir == nullptr) return false;
  std::ofstream(std::string(dir) + "/log100.txt", std::ios::binary) << text100();
  // Rebuilt here because BM_GrepView keeps its log in a local static. The two sizes must stay
  // equal for the peer to search the same bytes.
  std::ofstream(std::string(dir) + "/log64.txt", std::ios::binary) << logText(64u << 20);
  std::ofstream(std::string(dir) + "/tree.bin", std::ios::binary) << bigTree().SerializeAsString();
  return true;
}();

}  // namespace
