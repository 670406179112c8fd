// Small stateless helpers shared by the configuration store, its checks and
// several command families. Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::util {

// True when `text` is an http or https URL (the scheme in any case) that
// names a host, with a port of 1 to 65535 when it names one (CheckServiceURL).
bool IsValidURL(std::string_view text);

// True when standard output is a terminal.
bool IsTTY();

// Resolves the host of the URL `url` (port left out) to its IP addresses, as
// text; a bare host, with or without a port, is looked up as it is. A URL
// that does not parse, or a host that does not resolve, is an error;
// "resolved" is the result being ok. Blocks for the name lookup.
Result<std::vector<std::string>> DomainLookup(std::string_view url);

// "Organization" for a location id without "/", else "Folder".
std::string_view LocationType(std::string_view locationId);

// True when ZOLVA_DEBUG is set to any non-empty value ("0" included).
bool IsDebug();

// The first text of the list, or the empty text.
std::string FirstOrBlank(const std::vector<std::string>& texts);

}  // namespace zolva::util
