#include "base/strong_components.h"

#include <algorithm>

namespace zolva {

std::vector<size_t> StrongComponents(const std::vector<std::vector<size_t>>& edges) {
  constexpr size_t kUnset = static_cast<size_t>(-1);
  const size_t n = edges.size();
  std::vector<size_t> index(n, kUnset), low(n, 0), comp(n, kUnset), open;
  std::vector<bool> onOpen(n, false);
  struct frame {
    size_t node, edge;
  };
  std::vector<frame> calls;
  size_t next = 0, found = 0;
  auto enter = [&](size_t v) {
    index[v] = low[v] = next++;
    open.push_back(v);
    onOpen[v] = true;
    calls.push_back({v, 0});
  };
  for (size_t root = 0; root < n; ++root) {
    if (index[root] != kUnset) continue;
    enter(root);
    while (!calls.empty()) {
      size_t v = calls.back().node;
      if (calls.back().edge < edges[v].size()) {
        size_t w = edges[v][calls.back().edge++];
        if (index[w] == kUnset) enter(w);
        else if (onOpen[w]) low[v] = std::min(low[v], index[w]);
        continue;
      }
      calls.pop_back();
      if (!calls.empty()) low[calls.back().node] = std::min(low[calls.back().node], low[v]);
      if (low[v] != index[v]) continue;
      for (size_t w = kUnset; w != v;) {
        w = open.back();
        open.pop_back();
        onOpen[w] = false;
        comp[w] = found;
      }
      ++found;
    }
  }
  return comp;
}

}  // namespace zolva
