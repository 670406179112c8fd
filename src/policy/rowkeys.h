// The identity of one policy or binding listing row (resource label,
// policy name, policy type, resource key), the order the listings print
// rows in, and the filter of rows by a `--resource-type` value.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "policy/resource_types.h"

namespace zolva::policy {

struct policyRowKey {
  std::string resource;     // the resource type's label
  std::string policy;       // the policy's name (a binding's policy id when unknown)
  std::string policyType;   // "SYSTEM", "CUSTOM" or empty
  std::string resourceKey;  // the resource type identifier before "@"
};

// "SYSTEM", "CUSTOM", or empty for other values.
std::string policyTypeLabel(pv1::PolicyType type);
policyRowKey policyRowKeyFor(const pv1::Policy& p);
// `policy` may be null: the bound policy is not known.
policyRowKey bindingRowKeyFor(const pv1::Binding& b, const pv1::Policy* policy);

// A stably sorted copy: by resource, then policy, then policy type.
template <class Row, class KeyOf>
std::vector<Row> sortByPolicy(const std::vector<Row>& rows, KeyOf keyOf) {
  std::vector<Row> sorted = rows;
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Row& a, const Row& b) {
    policyRowKey ka = keyOf(a), kb = keyOf(b);
    if (ka.resource != kb.resource) return ka.resource < kb.resource;
    if (ka.policy != kb.policy) return ka.policy < kb.policy;
    return ka.policyType < kb.policyType;
  });
  return sorted;
}

// The rows of one resource type, in input order; an empty value keeps all.
template <class Row, class KeyOf>
Result<std::vector<Row>> filterByResourceType(const std::vector<Row>& rows, std::string_view value, KeyOf keyOf) {
  Result<std::string> valid = expandResourceTypeShorthand(value);
  if (!valid.ok()) return valid.error();
  std::string wanted = normalizePolicyResourceType(value);
  if (wanted.empty()) return rows;
  std::vector<Row> kept;
  for (const Row& r : rows)
    if (keyOf(r).resourceKey == wanted) kept.push_back(r);
  return kept;
}

}  // namespace zolva::policy
