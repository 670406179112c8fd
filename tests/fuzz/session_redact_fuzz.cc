// The redacted rendering of attach requests on any bytes taken as one: it
// never changes the request, and its text is that of a copy whose known
// secret fields were hidden by hand (so the mark on every credential field
// is read from the descriptors, and nothing else is touched). The git
// identity rule on the same bytes as a value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>

#include "fuzz_check.h"
#include "platform/sandbox/redact.h"
#include "platform/sandbox/sessions.h"

namespace {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

void hide(std::string* secret) {
  if (!secret->empty()) *secret = "REDACTED";
}

void hideGoogle(sv1::AttachRequest::GoogleCredential* g) {
  if (g->has_access()) hide(g->mutable_access()->mutable_token());
  if (g->has_refresh()) {
    hide(g->mutable_refresh()->mutable_refresh_token());
    hide(g->mutable_refresh()->mutable_client_secret());
  }
}

std::string byHand(sv1::AttachRequest r) {
  if (r.has_grant()) hide(r.mutable_grant()->mutable_token());
  if (r.has_google_credential()) hideGoogle(r.mutable_google_credential());
  if (r.has_model_credential()) {
    auto* m = r.mutable_model_credential();
    if (m->has_anthropic()) hide(m->mutable_anthropic()->mutable_secret());
    if (m->has_vertex()) hideGoogle(m->mutable_vertex());
  }
  if (r.has_share()) r.mutable_share()->clear_data();
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.SetExpandAny(true);
  std::string out;
  (void)printer.PrintToString(r, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  static const bool quiet = (google::protobuf::SetLogHandler(nullptr), true);
  (void)quiet;
  (void)zolva::platform::sandbox::ValidateGitIdentityValue(
      std::string_view(reinterpret_cast<const char*>(data), size));

  sv1::AttachRequest request;
  if (!request.ParseFromArray(data, static_cast<int>(size))) return 0;
  const std::string before = request.SerializeAsString();
  const std::string text = zolva::platform::sandbox::RedactedText(&request);
  Require(request.SerializeAsString() == before);
  Require(text == byHand(request));
  return 0;
}
