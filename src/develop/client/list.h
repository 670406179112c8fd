// The session list's table and the consent trail, as rows and as JSON.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "develop/client/describe.h"

namespace zolva::develop {

// OWNER only with `all`, HEAD, ENV, DIRECTORY and SHARED only with `wide`.
std::vector<std::string> ListColumns(bool wide, bool all);
std::vector<std::string> ListRow(const sv1::Session& s, const Time& now, bool wide, bool all);
// Latest use first; equal uses keep the server's order, never-used last.
void SortByLastUsed(std::vector<sv1::Session>& sessions);

std::vector<std::vector<std::string>> TrailRows(const std::vector<sv1::ConsentChange>& changes);

struct TrailEntry {
  std::string Time, Hostname, Old, New, Scope, Actor;
  int64_t Revision = 0;
  std::string Via;
};
std::vector<TrailEntry> Trail(const std::vector<sv1::ConsentChange>& changes);
nlohmann::ordered_json ToJSON(const TrailEntry& entry);

}  // namespace zolva::develop
