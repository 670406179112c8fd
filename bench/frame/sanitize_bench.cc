// Throughput of the sanitiser over 100 MiB of text: mostly ASCII (lines of
// log-like text with the odd tab), and a mixed-script variant.
#include <benchmark/benchmark.h>

#include <string>

#include "base/sanitize.h"

namespace {

constexpr size_t kSize = 100u << 20;

std::string build(const std::string& line) {
  std::string s;
  s.reserve(kSize + line.size());
  while (s.size() < kSize) s += line;
  s.resize(kSize);
  return s;
}

const std::string& asciiText() {
  static const std::string s =
      build("2026-12-15T10:00:00Z step 12 of build zolva/checks: compiling src/frame/config.cc ok\n"
            "warning: unused variable 'x'\tin function main, line 42\n");
  return s;
}

const std::string& mixedText() {
  static const std::string s =
      build("Build finished: Привет мир, こんにちは世界, مرحبا بالعالم, שלום עולם, 你好世界 ✓\n"
            "plain ascii follows with a zero-width\u200Bspace and a bidi \u202Eoverride\u202C mark\n");
  return s;
}

void run(benchmark::State& state, const std::string& text, std::string (*fn)(std::string_view)) {
  for (auto _ : state) {
    std::string out = fn(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The same 100 MiB handed over in 64 KiB pieces, as text from a stream
// arrives: this measures the filter rather than the page faults of one
// fresh 100 MiB result.
void runChunked(benchmark::State& state, const std::string& text, std::string (*fn)(std::string_view)) {
  constexpr size_t kChunk = 64u << 10;
  std::string_view all(text);
  for (auto _ : state) {
    for (size_t at = 0; at < all.size(); at += kChunk) {
      std::string out = fn(all.substr(at, kChunk));
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// A plain copy of the whole text: the machine's ceiling for a fresh result.
void BM_CopyWhole(benchmark::State& state) {
  for (auto _ : state) {
    std::string out(asciiText());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(asciiText().size()));
}

void BM_SanitizeAscii(benchmark::State& s) { run(s, asciiText(), zolva::style::Sanitize); }
void BM_SanitizeAsciiChunked(benchmark::State& s) { runChunked(s, asciiText(), zolva::style::Sanitize); }
void BM_SanitizeMixedChunked(benchmark::State& s) { runChunked(s, mixedText(), zolva::style::Sanitize); }
void BM_SanitizeMixed(benchmark::State& s) { run(s, mixedText(), zolva::style::Sanitize); }
void BM_SanitizeStripNewlinesAscii(benchmark::State& s) { run(s, asciiText(), zolva::style::SanitizeStripNewlines); }

BENCHMARK(BM_CopyWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeAsciiChunked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeMixedChunked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeStripNewlinesAscii)->Unit(benchmark::kMillisecond);

}  // namespace
