// The attach memory (per session: how often this laptop announced an
// attach, the PTY shown last, when) and the decorations of develop output.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "develop/attach/attacher.h"

namespace zolva::develop::attach {

struct SessionMemory {
  int64_t Attaches = 0;
  uint32_t PTY = 0;
  Time At{};
};

inline constexpr size_t kMemorySessions = 200;

// Empty when the path is empty, the file is unreadable or not an object.
std::map<std::string, SessionMemory> loadMemory(const std::string& path);
// Edits one session's record, stamps it with `at`, keeps the newest 200 and
// writes the file whole (owner-only, through a temporary file).
Status updateMemory(const std::string& path, const std::string& name, Time at,
                    const std::function<void(SessionMemory&)>& edit);

// The decorations; each returns its text unchanged when its switch is off.
std::string Done(const Look& l, std::string_view text);
std::string Under(const Look& l);
std::string Name(const Look& l, std::string_view text);
std::string Detail(const Look& l, std::string_view text);
std::string Key(const Look& l, std::string_view text);
std::string Selected(const Look& l, std::string_view text);

}  // namespace zolva::develop::attach
