/*
 * Builds the error for a failed registry response and answers questions about it later.
 * NewRegistryError parses the body for diagnostics, cleans and caps the text, and redacts the URL,
 * so RegistryError::Message can join its stored fields without further cleaning. The predicates go
 * through RegistryErrorOf, and an error that holds no RegistryError simply answers false.
 */
#include "oci/errors.h"

#include "base/http_reason.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "base/sanitize.h"

namespace zolva::oci {
namespace {

std::vector<Diagnostic> parseDiagnostics(std::string_view body) {
  std::vector<Diagnostic> out;
  // The body comes from the network, so the type of each member is checked before it is read. A
  // body that is not the expected document gives an empty list, and Message then shows the body
  // text instead.
  auto doc = boundedjson::ParseOrDiscarded(body);
  if (!doc.is_object() || !doc.contains("errors") || !doc["errors"].is_array()) return out;
  for (const auto& e : doc["errors"]) {
    if (!e.is_object()) continue;
    Diagnostic d;
    if (e.contains("code") && e["code"].is_string()) d.code = e["code"].get<std::string>();
    if (e.contains("message") && e["message"].is_string()) d.message = e["message"].get<std::string>();
    if (e.contains("detail") && !e["detail"].is_null()) d.detail = e["detail"].dump();
    out.push_back(std::move(d));
    if (out.size() == 16) break;  // a registry has no business sending more
  }
  return out;
}

}  // namespace

std::string RedactURL(std::string_view url) {
  std::string u(url);
  size_t scheme = u.find("://");
  size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  size_t pathStart = u.find_first_of("/?#", hostStart);
  // Searching backwards from the start of the path finds the last '@' of the authority and ignores
  // one inside the path.
  size_t at = u.rfind('@', pathStart == std::string::npos ? u.size() : pathStart);
  if (at != std::string::npos && at >= hostStart) {
    u.erase(hostStart, at + 1 - hostStart);
    if (pathStart != std::string::npos) pathStart -= at + 1 - hostStart;
  }
  // The fragment goes first, so a '?' inside it is not taken for the start of a query.
  size_t frag = u.find('#');
  if (frag != std::string::npos) u.erase(frag);
  size_t q = u.find('?');
  if (q == std::string::npos) return u;
  std::string path = pathStart == std::string::npos ? "" : u.substr(pathStart, q - pathStart);
  if (path.rfind("/v2/", 0) == 0) return u;
  return u.substr(0, q + 1) + "[REDACTED]";
}

std::string RegistryError::Message() const {
  std::string status = std::to_string(status_);
  std::string_view reason = httpstatus::ReasonPhrase(status_);
  if (!reason.empty()) status += " " + std::string(reason);
  std::string text = fmt::format("{} {}: unexpected status code {}", method_, url_, status);
  if (!diagnostics_.empty()) {
    for (size_t i = 0; i < diagnostics_.size(); ++i) {
      text += i == 0 ? ": " : "; ";
      text += diagnostics_[i].code;
      if (!diagnostics_[i].message.empty()) text += ": " + diagnostics_[i].message;
    }
  } else if (!body_.empty()) {
    text += ": " + body_;
  }
  return text;
}

Error NewRegistryError(std::string_view method, std::string_view url, int status, std::string_view body) {
  std::vector<Diagnostic> diags = parseDiagnostics(body.substr(0, kErrorBodyReadCap));
  // Cleaning follows parsing because it could alter the JSON itself. HasDiagnostic therefore
  // compares with the cleaned code, cut to the bound of 64.
  for (auto& d : diags) {
    d.code = style::SanitizeBounded(d.code, 64);
    d.message = style::SanitizeBounded(d.message, 256);
    d.detail = style::SanitizeBounded(d.detail, 256);
  }
  std::string kept = style::SanitizeBounded(body, kErrorBodyCap);
  return Error(std::make_shared<RegistryError>(std::string(method), RedactURL(url), status,
                                               std::move(diags), std::move(kept)));
}

const RegistryError* RegistryErrorOf(const Error& err) { return err.As<RegistryError>(); }

bool IsStatus(const Error& err, int status) {
  const RegistryError* e = RegistryErrorOf(err);
  return e && e->status() == status;
}

bool HasDiagnostic(const Error& err, std::string_view code) {
  const RegistryError* e = RegistryErrorOf(err);
  if (!e) return false;
  for (const auto& d : e->diagnostics()) {
    if (d.code == code) return true;
  }
  return false;
}

bool IsAuthError(const Error& err) { return IsStatus(err, 401) || IsStatus(err, 403); }

}  // namespace zolva::oci
