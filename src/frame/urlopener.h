// Opening web pages: the system browser, or a command the user names in
// ZOLVA_URL_OPENER or default.url-opener (a template such as
// "firefox --new-window {{.URL}}"), run directly without a shell.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::urlopener {

using Opener = std::function<Status(const std::string& url)>;

// The configured opener, none (an empty function), or the template's error.
// A default.url-opener from the working directory's configuration is
// ignored with a warning on standard error.
Result<Opener> resolveURLOpener();
// Opens `url` with the configured opener, else the system browser.
Status openConfiguredURL(const std::string& url);

Result<Opener> newCommandURLOpener(const std::string& tmpl);
// The command words with the URL filled in.
Result<std::vector<std::string>> renderURLOpenerCommand(const std::string& tmpl, const std::string& url);
// Shell-like words: quotes group, no escapes.
Result<std::vector<std::string>> splitCommand(std::string_view text);

// How the system browser is started (tests replace it).
Opener& SystemBrowser();

}  // namespace zolva::urlopener
