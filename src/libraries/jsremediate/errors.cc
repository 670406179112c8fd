/*
 * Builds each fixed refusal error once and attaches details to it, so the message names the
 * particular case while the kind stays testable. sentinelError wraps one error, and sentinelCause
 * carries two through a small node type.
 */
#include "libraries/jsremediate/errors.h"

namespace zolva::jsremediate {

// A function-local static is built on the first call, so a sentinel is usable even while other
// files initialise their globals, and later calls return the same object.
#define ZOLVA_SENTINEL(fn, text)            \
  const Error& fn() {                       \
    static const Error err = NewError(text); \
    return err;                             \
  }

ZOLVA_SENTINEL(errNotRepresentable, "javascript remediation is not safely representable")
ZOLVA_SENTINEL(errPlanStale, "javascript remediation plan is stale")
ZOLVA_SENTINEL(errRuleConflict, "javascript remediation conflicts with an existing manifest rule")
ZOLVA_SENTINEL(errRootManifestRequired, "javascript remediation requires a root package.json")
ZOLVA_SENTINEL(errSyncUnverified, "javascript lockfile synchronization could not be verified")
ZOLVA_SENTINEL(errManagerVersionRequired, "package manager version is required")

#undef ZOLVA_SENTINEL

Error sentinelError(const Error& sentinel, std::string_view detail) {
  return WrapText(sentinel, sentinel.Message() + ": " + std::string(detail));
}

namespace {

class twoCauseError : public ErrorNode {
 public:
  twoCauseError(std::string text, Error first, Error second)
      : text_(std::move(text)), first_(std::move(first)), second_(std::move(second)) {}
  std::string Message() const override { return text_; }
  // Both are reported, sentinel first, so a search through the causes can reach the refusal kind
  // as well as the underlying failure.
  std::vector<Error> Causes() const override { return {first_, second_}; }

 private:
  std::string text_;
  Error first_, second_;
};

}  // namespace

Error sentinelCause(const Error& sentinel, std::string_view detail, const Error& cause) {
  return Error(std::make_shared<twoCauseError>(sentinel.Message() + ": " + std::string(detail) + ": " + cause.Message(),
                                               sentinel, cause));
}

}  // namespace zolva::jsremediate
