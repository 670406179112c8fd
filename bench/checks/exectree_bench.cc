// The exec-tree decoder over a full tree (262,144 spans, 131,072 output
// ranges, shaped like a build: shells forking compilers that exec), beside
// the protobuf parse of the same bytes and `protoc --decode_raw` over them.
// The column walk should cost no more than the parse.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "checks/runs/exectree.h"
#include "sandbox/runtime/workflowrun/v1/exectree.pb.h"

namespace {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;
using zolva::runs::kMaxOutputRanges;
using zolva::runs::kMaxSpans;

// Every value comes from the index by remainders, with no random source, so each run measures the
// same tree.
wr::ExecTreeDocument generate() {
  wr::ExecTreeDocument doc;
  doc.set_status("failed");
  wr::ExecTree* t = doc.mutable_tree();
  t->set_mechanism(wr::MECHANISM_EBPF);
  // Ten names, matching the i % 10 used for the name index below. Removing one without changing
  // that remainder would leave indexes past the end.
  for (const char* name : {"bash", "make", "cc1plus", "as", "ld", "go", "compile", "link", "python3", "sh"}) {
    t->add_names(name);
  }
  t->set_span_count(kMaxSpans);
  for (uint32_t i = 0; i < kMaxSpans; ++i) {
    // Distance back to the parent span, capped at i so that it cannot reach before span 0. Span 3
    // gets min(3, 4) = 3 and hangs off span 0; span 10 gets 4 and hangs off span 6.
    t->add_parent_distance(i == 0 ? 0 : std::min<uint32_t>(i, 1 + i % 7));
    // Every fifth span repeats the pid of the one before it, and that one carries
    // SPAN_FLAG_REPLACED below. Spans 3 and 4 therefore look like one process before and after an
    // exec.
    t->add_pid_delta(i % 5 == 4 ? 0 : 1);
    t->add_name_index(i % 10);
    t->add_start_delta_ns(1000 + i % 977);
    // Durations climb by 7,919 ns per span and wrap below one second: span 126,278 gets
    // 999,995,482 and span 126,279 gets 3,401.
    t->add_duration_ns(uint64_t{i} * 7919 % 1000000000);
    t->add_exit_code(i % 50 == 0 ? 1 : 0);
    t->add_exit_signal(i % 997 == 0 ? 9 : 0);
    t->add_flags(i % 5 == 3 ? (wr::SPAN_FLAG_INHERITED | wr::SPAN_FLAG_REPLACED) : wr::SPAN_FLAG_EXITED);
  }
  for (size_t j = 0; j < kMaxOutputRanges; ++j) {
    // Range j lands on span 2j, so output sits on the even spans. The last one, j = 131,071, lands
    // on span 262,142, still inside the tree. A larger step would run past the last span.
    t->add_output_span_delta(j == 0 ? 0 : 2);
    t->add_output_stream(j % 2 == 0 ? wr::STREAM_STDOUT : wr::STREAM_STDERR);
    t->add_output_offset_delta(0);
    t->add_output_length(100 + j % 400);
  }
  // Span 50 has exit code 1, since 50 % 50 is 0, so the inferred failure points at a span that did
  // fail.
  doc.mutable_inferred_failure()->set_span(50);
  return doc;
}

const std::string& bytes() {
  // Serialised once, so the benchmarks here share identical bytes and their throughputs can be
  // compared.
  static const std::string b = generate().SerializeAsString();
  return b;
}

void BM_DecodeExecTree(benchmark::State& state) {
  wr::ExecTreeDocument doc;
  // Parsed before the loop, which leaves only the column decoding in the measured time.
  doc.ParseFromString(bytes());
  for (auto _ : state) {
    auto tree = zolva::runs::DecodeExecTree(doc);
    if (!tree.ok()) state.SkipWithError(tree.error().Message().c_str());
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes().size()));
}
BENCHMARK(BM_DecodeExecTree)->Unit(benchmark::kMillisecond);

void BM_ParseExecTree(benchmark::State& state) {
  for (auto _ : state) {
    // A new message per iteration puts its allocation and destruction inside the measured time.
    wr::ExecTreeDocument doc;
    benchmark::DoNotOptimize(doc.ParseFromString(bytes()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes().size()));
}
BENCHMARK(BM_ParseExecTree)->Unit(benchmark::kMillisecond);

// A whole `protoc --decode_raw` process over the bytes, output discarded.
void BM_ProtocDecodeRaw(benchmark::State& state) {
  char path[] = "/tmp/zolva-exectree-XXXXXX";
  int fd = ::mkstemp(path);
  // mkstemp has already created the file and written its real name into path. The descriptor is
  // not used for writing; the stream below reopens the file by name.
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  ::close(fd);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before protoc reads it.
  std::ofstream(path, std::ios::binary) << bytes();
  const std::string command = std::string("protoc --decode_raw < ") + path + " > /dev/null 2>&1";
  for (auto _ : state) {
    // A missing protoc also gives a non-zero status, from the shell. Leaving by break rather than
    // return still reaches the removal of the temporary file.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("protoc --decode_raw failed (is protoc installed?)");
      break;
    }
  }
  std::remove(path);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes().size()));
}
// The work happens in a child process whose CPU time is not charged to this one, so wall-clock
// time is what counts here.
BENCHMARK(BM_ProtocDecodeRaw)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
