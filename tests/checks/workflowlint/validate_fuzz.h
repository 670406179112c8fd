// The fuzz entry point over the workflow checks: a document decoded from
// bytes (protobuf JSON, else the wire encoding) goes through every check.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zolva::workflowlint::testing {

// Never fails on any input; aborts only when a check breaks its own
// contract (a lint run that is not repeatable).
void FuzzWorkflowDocument(const uint8_t* data, size_t size);

}  // namespace zolva::workflowlint::testing
