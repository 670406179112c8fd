// What the laptop can share into a session: its coding agents' skill
// folders and its Claude instructions with their imports, each checked and
// packed, or with the reason it cannot go.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "develop/share/share.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

struct shareRow {
  sv1::SharedItem::Key key;
  std::string label;
  std::string where;
  std::optional<share::Item> item;
  std::string why;
  std::vector<std::string> files;
  std::string real;
  std::vector<std::string> refused;
};

struct found {
  std::string real;
  std::string dir;  // the skill root it was found in, as written
};

std::vector<shareRow> discoverShareable(const std::string& home);
std::vector<shareRow> discoverSkills(const std::string& home);
std::optional<shareRow> discoverInstructions(const std::string& home);
std::vector<std::string> skillDirs(const std::string& home);

bool within(const std::string& base, const std::string& path);
std::string tilde(const std::string& home, const std::string& path);
std::string unsafeSkillDir(const std::string& home, const std::vector<std::string>& roots, const std::string& dir);
// The item, or the reason it cannot be shared.
std::pair<std::optional<share::Item>, std::string> readSkill(const sv1::SharedItem::Key& key, const std::string& dir);
bool danglingIn(const std::string& dir, const std::string& rel);
std::vector<std::string> importsOf(std::string_view text);
// The path below ~/.claude an import names, or the reason it is refused.
Result<std::string> resolveImport(const std::string& importing, const std::string& import);
std::optional<std::string> resolvedIn(const std::string& home, const std::string& rel);

// "changed on laptop", "in session" or empty.
std::string shareState(const sv1::Session& session, const shareRow& row);

// "a link leaves the skill", ... : the refusals of a skill's files.
const Error& errLinkLeavesSkill();
const Error& errLinkNamesNothing();

}  // namespace zolva::develop
