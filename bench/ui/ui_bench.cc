/*
 * Times two kinds of text output, a table filled row by row and a tree filled path by path, each
 * written to a string stream so that no terminal cost is counted. Both loops build their object
 * anew in every iteration, so filling is timed along with rendering. The output sizes go to
 * DoNotOptimize to keep the work from being discarded.
 */
#include <benchmark/benchmark.h>

#include <sstream>

#include "frame/table.h"
#include "primitives/pathtree/pathtree.h"

namespace {

// 100,000 rows of six columns, the shape of an identity or tag listing.
void BM_StandardTable(benchmark::State& state) {
  // The row count comes from the Arg(100000) given at registration.
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::ostringstream out;
    auto t = zolva::table::CreateStandardTable({"id", "name", "type", "created_at", "last_seen", "description"}, out);
    for (int i = 0; i < rows; ++i) {
      std::string n = std::to_string(i);
      t->Append({"4f2c8a1e9b7d/" + n, "identity-" + n, "service_account", "2024-03-01T10:00:00Z", "5m",
                 "a short description of row " + n});
    }
    // Render takes no stream: the text lands in the `out` passed at creation, so its size is read
    // afterwards.
    t->Render();
    benchmark::DoNotOptimize(out.str().size());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_StandardTable)->Arg(100000)->Unit(benchmark::kMillisecond);

// 100,000 nodes: 100 organizations of 10 folders of 99 leaves, default mode.
void BM_PathTree(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = zolva::pathtree::New();
    // Counts 100 organizations, 1,000 folders and 99,000 leaves, 100,100 in total. Parents are
    // added before their children, as in org0, org0/f0, org0/f0/l0.
    int nodes = 0;
    for (int o = 0; o < 100; ++o) {
      std::string org = "org" + std::to_string(o);
      (void)tree->Add(org, org, "Organization " + std::to_string(o));
      ++nodes;
      for (int f = 0; f < 10; ++f) {
        std::string folder = org + "/f" + std::to_string(f);
        (void)tree->Add(folder, "folder-" + std::to_string(f), "");
        ++nodes;
        for (int l = 0; l < 99; ++l) {
          std::string leaf = folder + "/l" + std::to_string(l);
          (void)tree->Add(leaf, "leaf-" + std::to_string(l), "");
          ++nodes;
        }
      }
    }
    std::ostringstream out;
    tree->Fprint(out);
    auto flat = tree->Flatten();
    benchmark::DoNotOptimize(out.str().size() + flat.size());
    state.counters["nodes"] = nodes;
  }
}
BENCHMARK(BM_PathTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
