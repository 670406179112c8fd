// Text rules of the platform's Go heritage, one implementation each: the
// program's messages and JSON documents assume them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolva::gotext {

// Go's strconv.Quote / %q of a string: double quotes, backslash escapes,
// non-printable runes as \x, \u or \U escapes, invalid bytes as \xNN.
std::string Quote(std::string_view s);

// Go's %v of a []string: "[a b c]".
std::string FormatList(const std::vector<std::string>& items);

// Go's JSON encoder escapes <, >, & and U+2028/U+2029 inside strings. Applied
// to already-encoded JSON (those bytes can only occur inside strings).
std::string WebSafeJSON(std::string_view encoded);

// Go's strings.TrimSpace: trims ASCII white space and Unicode spaces.
std::string TrimSpace(std::string_view s);

// Go's strings.Split(s, sep) (an empty s gives one empty element).
std::vector<std::string> Split(std::string_view s, std::string_view sep);

std::string Join(const std::vector<std::string>& parts, std::string_view sep);

std::string ToLower(std::string_view s);  // ASCII only
std::string ToUpper(std::string_view s);  // ASCII only

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);

// Go's strconv.ParseBool words: 1 t T TRUE true True, 0 f F FALSE false
// False; anything else is no boolean.
std::optional<bool> ParseBool(std::string_view s);

// A boolean switch from the environment, as Go programs read one: off when
// unset or one of "", "0", "false", "no", "off" (any case), else on.
bool EnvSwitch(const char* name);

}  // namespace zolva::gotext
