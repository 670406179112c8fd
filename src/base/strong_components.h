// The strongly connected components of a directed graph.
#pragma once

#include <cstddef>
#include <vector>

namespace zolva {

// The component of each node of a graph given by its out-edges, numbered
// from 0: two nodes share one exactly when each reaches the other. Tarjan's
// algorithm with an explicit stack, so a long chain of edges does not
// exhaust the call stack.
std::vector<size_t> StrongComponents(const std::vector<std::vector<size_t>>& edges);

}  // namespace zolva
