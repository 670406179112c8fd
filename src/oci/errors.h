// The error of a failed registry request: the status code, the URL (with
// credentials and signed query strings removed), the registry's diagnostics
// and a capped, sanitised piece of the body. Callers test it with
// RegistryErrorOf, IsStatus and HasDiagnostic anywhere along a chain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zolva::oci {

struct Diagnostic {
  std::string code;  // "MANIFEST_UNKNOWN", "UNAUTHORIZED", ...
  std::string message;
  std::string detail;  // raw JSON of "detail", when present
};

class RegistryError : public ErrorNode {
 public:
  RegistryError(std::string method, std::string url, int status, std::vector<Diagnostic> diagnostics,
                std::string body)
      : method_(std::move(method)),
        url_(std::move(url)),
        status_(status),
        diagnostics_(std::move(diagnostics)),
        body_(std::move(body)) {}

  std::string Message() const override;

  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }
  int status() const { return status_; }
  const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
  const std::string& body() const { return body_; }

 private:
  std::string method_, url_;
  int status_;
  std::vector<Diagnostic> diagnostics_;
  std::string body_;
};

// Largest piece of an error body kept (after sanitising).
inline constexpr size_t kErrorBodyCap = 1024;
// Largest error body read from the wire.
inline constexpr size_t kErrorBodyReadCap = 64 * 1024;

// Builds the error from a response body: diagnostics from the registry's
// JSON error document, else a sanitised prefix of the body.
Error NewRegistryError(std::string_view method, std::string_view url, int status, std::string_view body);

const RegistryError* RegistryErrorOf(const Error& err);
bool IsStatus(const Error& err, int status);
bool HasDiagnostic(const Error& err, std::string_view code);
// 401 or 403.
bool IsAuthError(const Error& err);

// A URL fit for messages and logs: user information dropped, and the query
// replaced by "[REDACTED]" except on the registry API paths ("/v2/...").
std::string RedactURL(std::string_view url);

}  // namespace zolva::oci
