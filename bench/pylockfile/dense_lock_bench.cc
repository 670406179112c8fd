// Lockfiles whose size lies in one place: a Pipfile.lock whose "default"
// section holds members by the hundred thousand, and a uv.lock whose wheels
// stand on one line. Each is parsed at a size and at four times it; the
// time of the second should stay within five times the first (linear,
// with room for the caches). The inputs are generated in memory.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "libraries/pylockfile/pipenv.h"
#include "libraries/pylockfile/uv.h"

namespace {

namespace py = zolva::pylockfile;

// A Pipfile.lock of about `bytes` whose "default" holds empty entries.
std::string pipfileOfMembers(size_t bytes) {
  std::string out = R"({"_meta":{"sources":[{"name":"pypi","url":"https://pypi.org/simple"}]},"develop":{},"default":{)";
  for (size_t i = 0; out.size() < bytes; ++i) out += fmt::format("{}\"p{}\":{{}}", i ? "," : "", i);
  return out + "}}";
}

// A uv.lock of one package whose `wheels` wheels stand on one line.
std::string uvWheelsOnOneLine(int wheels) {
  std::string out = "version = 1\nrevision = 2\nrequires-python = \">=3.11\"\n\n[[package]]\nname = \"a\"\n"
                    "version = \"1.0\"\nsource = { registry = \"https://pypi.org/simple\" }\nwheels = [";
  const std::string hash(64, 'a');
  for (int i = 0; i < wheels; ++i) {
    out += fmt::format("{}{{ url = \"https://files.pythonhosted.org/packages/a-1.0-cp3{}-none-any.whl\", "
                       "hash = \"sha256:{}\", size = {} }}",
                       i ? ", " : "", i, hash, i);
  }
  return out + "]\n";
}

template <class Handler>
void parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    Handler h;
    if (!h.Parse(text).ok()) state.SkipWithError("the lockfile is refused");
    benchmark::DoNotOptimize(h);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_PipfileMembers(benchmark::State& state) {
  parse<py::PipenvHandler>(state, pipfileOfMembers(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_PipfileMembers)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_UvWheelsOnOneLine(benchmark::State& state) {
  parse<py::UvHandler>(state, uvWheelsOnOneLine(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_UvWheelsOnOneLine)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
