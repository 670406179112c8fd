// The customisation document, certificate and build-log readers: any bytes read or
// fail cleanly; an accepted document writes out, reads back to the same
// document, which writes the same text, shows no plan against itself, and passes
// through validation without fault.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "fuzz_check.h"
#include "images/build/buildlog.h"
#include "images/build/certs.h"
#include "images/build/configuration.h"
#include "images/build/document.h"
#include "images/build/plan.h"
#include "images/build/validate.h"

namespace {

using zolva::fuzz::Require;
namespace build = zolva::build;

void checkDocument(std::string_view text) {
  auto doc = build::ParseBuildDocument(text);
  if (!doc.ok()) return;
  Require(!build::diffBuildManifest(*doc, *doc).HasChanges(), "a document has no plan against itself");
  auto written = build::MarshalBuildDocument(*doc);
  if (written.ok()) {
    auto back = build::ParseBuildDocument(*written);
    Require(back.ok(), "a written document reads back");
    // The same document, with the repository and key URLs as written: redacted.
    build::imageConfig shown = *doc;
    auto redacted = build::RedactedContents(doc->Image.Contents);
    Require(redacted.ok(), "a written document's contents redact");
    shown.Image.Contents = *redacted;
    Require(!build::diffBuildManifest(shown, *back).HasChanges(), "a written document reads back to the same document");
    auto again = build::MarshalBuildDocument(*back);
    Require(again.ok() && *again == *written, "writing a document read back gives the same text");
  }
  std::ostringstream plan;
  (void)build::Format(build::diffBuildManifest(build::imageConfig{}, *doc), plan, false);
  zolva::platform::facade::CustomOverlay overlay = build::overlayFromImageConfig(*doc);
  (void)build::validateCustomOverlay(&overlay);
}

void checkCertificates(std::string_view text) {
  auto certs = zolva::certs::ParseAsCertificates(text);
  if (!certs.ok()) return;
  for (const auto& c : *certs) Require(c.Fingerprint.size() == 64, "a fingerprint has 64 digits");
}

}  // namespace

// A build log from the server: every input renders, with no bell,
// carriage return or escape reaching the terminal (colour is off here, so
// the program adds none).
void checkBuildLog(std::string_view text) {
  std::string shown = build::RenderBuildLog(text).str();
  Require(shown.find('\a') == std::string::npos && shown.find('\r') == std::string::npos &&
              shown.find('\x1b') == std::string::npos,
          "a rendered log holds no bell, carriage return or escape");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkDocument(text);
  checkCertificates(text);
  checkBuildLog(text);
  return 0;
}
