/*
 * Builds and recognises the sign-in's errors and keeps the page shown when a sign-in succeeds.
 * NewLoginError wraps a cause under a details text, and AsOpenBrowserError finds such an error
 * again by that exact text, so the text is part of the contract. The page is shared by the whole
 * process and guarded by a mutex.
 */
#include <mutex>

#include "signin/login/login.h"

namespace zolva::login {

std::string Error::Message() const {
  if (Details.empty()) return "login: unknown error";
  if (!Err) return "login: " + Details + ": unknown error";
  return "login: " + Details + ": " + Err.Message();
}

std::vector<zolva::Error> Error::Causes() const {
  if (!Err) return {};
  return {Err};
}

zolva::Error NewLoginError(std::string details, zolva::Error err) {
  return zolva::Error(std::make_shared<Error>(std::move(details), std::move(err)));
}

std::optional<OpenBrowserError> AsOpenBrowserError(const zolva::Error& err) {
  // The whole chain is searched, so the error is found even after callers have wrapped it.
  for (const zolva::Error& e : err.Chain()) {
    auto* loginErr = dynamic_cast<const Error*>(e.node());
    if (loginErr != nullptr && loginErr->Details == kFailedToOpenBrowser) return OpenBrowserError{loginErr->Err};
  }
  return std::nullopt;
}

const zolva::Error& AccountNotFound() {
  static const zolva::Error err = zolva::NewError("account not found");
  return err;
}

namespace {
std::mutex successMu;
// Hands out a reference to the shared text: hold successMu for as long as it is used.
std::string& successPage() {
  static std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Zolvane Authentication</title></head>\n"
      "<body>\n<h1>Zolvane authentication successful!</h1>\n"
      "<p>You may now close this page or visit:</p>\n<ul>\n"
      "<li><a href=\"https://console.zolvane.dev\">the Zolvane console</a></li>\n"
      "<li><a href=\"https://learn.zolvane.dev\">Zolvane Academy</a></li>\n"
      "<li><a href=\"https://www.zolvane.dev/blog\">the Zolvane blog</a></li>\n"
      "</ul>\n</body>\n</html>\n";
  return page;
}
}  // namespace

void SetSuccessHTML(std::string html) {
  std::lock_guard<std::mutex> lock(successMu);
  successPage() = std::move(html);
}

// Returns a copy made under the lock, which a later SetSuccessHTML cannot change.
std::string SuccessHTML() {
  std::lock_guard<std::mutex> lock(successMu);
  return successPage();
}

}  // namespace zolva::login
