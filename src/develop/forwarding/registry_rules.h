// What the registry endpoint admits: image reads and listings only, and
// token requests for pull or catalog scopes. Pure functions over texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "develop/forwarding/catalog.h"

namespace zolva::forwarding {

bool ociAllows(std::string_view method, std::string_view path, std::string_view query);
bool listQuery(std::string_view query);

bool repositoryName(std::string_view s);
bool repositoryComponent(std::string_view s);
bool tag(std::string_view s);
bool digest(std::string_view s);
bool pullScope(std::string_view s);

// The parts before and after the last `sep`; none when it does not occur.
std::optional<std::pair<std::string_view, std::string_view>> cutLast(std::string_view s, std::string_view sep);

// The bearer token of the first "Authorization" value, when there is one.
std::optional<std::string> BearerToken(const HeaderMap& header);

}  // namespace zolva::forwarding
