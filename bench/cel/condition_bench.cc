// Compiling a condition at the 2048-code-point limit (label tests, string
// functions, changed()), with parsing and checking timed apart.
#include <string>

#include <benchmark/benchmark.h>

#include "cel/checker.h"
#include "cel/parser.h"
#include "checks/authored/condition.h"

namespace {

// Clauses cycle until the next one would pass the limit.
std::string longCondition() {
  // Each clause is plain ASCII, so a clause's byte length equals its code-point count. The length
  // arithmetic below uses size() and relies on that.
  const std::string clauses[] = {
      "\"team/a\" in context.github.pull_request.labels",
      "context.github.pull_request.title.startsWith(\"feat\")",
      "context.github.pull_request.labels.exists(l, l.startsWith(\"area/\"))",
      "changed([\"src/**\", \"docs/*.md\"])",
      "context.github.pull_request.head_ref.endsWith(\"-wip\")",
      "(has(context.github.pull_request) && !context.github.pull_request.draft)",
      "context.trigger == presubmit",
      "context.github.pull_request.title.contains(\"skip\")",
  };
  // With "true" first, every clause can be joined by the same " || " prefix, and the text is a
  // complete expression wherever the loop stops.
  std::string out = "true";
  for (size_t i = 0;; ++i) {
    std::string next = " || " + clauses[i % std::size(clauses)];
    // Tested before appending, so out never grows past the limit and the subtraction in the return
    // below cannot wrap around.
    if (out.size() + next.size() > zolva::condition::kMaxCodePoints) break;
    out += next;
  }
  // Spaces fill the remainder, which brings the text to exactly kMaxCodePoints.
  return out + std::string(zolva::condition::kMaxCodePoints - out.size(), ' ');
}

const std::string& condition() {
  static const std::string text = longCondition();
  return text;
}

void BM_Parse(benchmark::State& state) {
  const auto& env = zolva::condition::Environment();
  for (auto _ : state) {
    auto parsed = env.Parse(condition());
    if (!parsed.ok()) state.SkipWithError(parsed.error().Message().c_str());
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMicrosecond);

void BM_Check(benchmark::State& state) {
  const auto& env = zolva::condition::Environment();
  for (auto _ : state) {
    state.PauseTiming();
    // Check takes the parse by move and uses it up, so each iteration needs a new one, made while
    // the clock is paused.
    auto parsed = env.Parse(condition());
    state.ResumeTiming();
    auto checked = zolva::cel::Check(std::move(parsed).value(), env.declarations());
    if (!checked.ok()) state.SkipWithError(checked.error().Message().c_str());
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_Check)->Unit(benchmark::kMicrosecond);

// Macros chained to the limit nest their types as deep as the chain.
void BM_CheckChainedMaps(benchmark::State& state) {
  std::string text = "context.github.pull_request.labels";
  while (text.size() + 40 < zolva::condition::kMaxCodePoints) text += ".map(x, [x])";
  // At the 2,048 limit the loop stops once the text reaches 2,008 characters: 34 for the path plus
  // 165 maps of 12 gives 2,014, and this 11-character tail makes 2,025.
  text += ".size() > 0";
  const auto& env = zolva::condition::Environment();
  for (auto _ : state) {
    auto checked = env.Compile(text);
    if (!checked.ok()) state.SkipWithError(checked.error().Message().c_str());
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_CheckChainedMaps)->Unit(benchmark::kMillisecond);

void BM_Compile(benchmark::State& state) {
  for (auto _ : state) {
    // Compiles the same text that BM_Parse and BM_Check use, so the three times can be set side by
    // side.
    auto c = zolva::condition::Compile(condition());
    if (!c.ok()) state.SkipWithError(c.error().Message().c_str());
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_Compile)->Unit(benchmark::kMicrosecond);

}  // namespace
