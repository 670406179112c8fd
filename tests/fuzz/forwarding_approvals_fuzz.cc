// The remembered approvals decoder on any bytes: what decodes re-encodes to
// a version-1 file that decodes to the same entries (the reader takes only
// valid UTF-8, so nothing is replaced on the way out).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "develop/forwarding/approvals.h"
#include "fuzz_check.h"

namespace {

bool sameApproval(const zolva::forwarding::Approval& a, const zolva::forwarding::Approval& b) {
  return a.instance == b.instance && a.repo == b.repo && a.session == b.session && a.hostname == b.hostname &&
         a.binding == b.binding && a.decision == b.decision && a.created == b.created && a.via == b.via;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fw = zolva::forwarding;
  using zolva::fuzz::Require;
  zolva::Result<fw::ApprovalsFile> file =
      fw::DecodeApprovals(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!file.ok()) return 0;
  zolva::Result<fw::ApprovalsFile> again = fw::DecodeApprovals(fw::EncodeApprovals(file->approvals));
  Require(again.ok() && again->version == 1 && again->approvals.size() == file->approvals.size());
  for (size_t i = 0; i < file->approvals.size(); ++i)
    Require(sameApproval(file->approvals[i], again->approvals[i]));
  return 0;
}

