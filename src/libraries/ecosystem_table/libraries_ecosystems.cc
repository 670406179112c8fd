/*
 * Holds one static table of ecosystems and derives flag lookups, name lists, help texts and policy
 * types from it. Lookups walk the table in declared order, while the lists and texts start from a
 * sorted copy of the visible rows. Visibility is asked of the row on each call, so results can
 * change if a row's enabled function changes its answer.
 */
#include "libraries/ecosystem_table/libraries_ecosystems.h"

#include <algorithm>
#include <fmt/format.h>

#include "base/gotext.h"
#include "frame/endpoints.h"
#include "zolvane/platform/libraries/v1/entitlements.libraries.platform.pb.h"

namespace zolva::libraries {

namespace lv1 = ::zolvane::platform::libraries;

namespace {

// Puts the shared resource namespace before the kind, with a slash between them.
std::string policyType(std::string_view kind) {
  return fmt::format("{}/{}", endpoints::kLibrariesResourceNamespace, kind);
}

// A flag value as the table compares it. Every name and alias is ASCII, so
// ASCII upper-casing decides a match as full Unicode upper-casing would.
const LibraryEcosystem* lookup(std::string_view value) {
  // Only the input is upper-cased, so names and aliases in the table must be upper case to match:
  // "js" becomes "JS" and finds JAVASCRIPT.
  std::string wanted = gotext::ToUpper(value);
  for (const LibraryEcosystem& row : LibraryEcosystems()) {
    // A hidden row is passed over before its aliases are tried, so its flag values look the same
    // as unknown ones.
    if (!row.Visible()) continue;
    if (row.name == wanted) return &row;
    for (const std::string& alias : row.aliases)
      if (alias == wanted) return &row;
  }
  return nullptr;
}

}  // namespace

const std::vector<LibraryEcosystem>& LibraryEcosystems() {
  // The rows are built on first use and never freed, so the pointers from lookup() stay valid
  // until the process ends. The initializers go by position: they must follow the field order of
  // LibraryEcosystem, where many neighbours are strings and a swap would still compile.
  static const auto* rows = new std::vector<LibraryEcosystem>{
      {"PYTHON", lv1::PYTHON, {}, "Python", "Python (PyPI)", "pkg:pypi/<name>", "", "PyPI", "Python",
       policyType("PythonPackage@v1"), nullptr},
      {"JAVASCRIPT", lv1::JAVASCRIPT, {"JS", "NPM"}, "JavaScript", "JavaScript (npm)", "pkg:npm/<name>",
       "pkg:npm/%40<scope>/<name>   (scoped packages)", "npm", "Javascript", policyType("NPMPackage@v1"), nullptr},
      {"JAVA", lv1::JAVA, {}, "Java", "Java (Maven)", "pkg:maven/<group>/<artifact>", "", "Maven", "Java",
       policyType("JavaPackage@v1"), nullptr},
      {"DOTNET", lv1::DOTNET, {"NUGET", ".NET"}, ".NET", ".NET (NuGet)", "pkg:nuget/<name>", "", "NuGet", "DotNet",
       policyType("DotNetPackage@v1"), nullptr},
      {"GO", lv1::GO, {"GOLANG"}, "Go", "Go (modules)", "pkg:golang/<module-path>", "", "Go", "Go",
       policyType("GoPackage@v1"), nullptr},
  };
  return *rows;
}

// Returns copies, so a caller may reorder or change them without touching the table.
std::vector<LibraryEcosystem> VisibleLibraryEcosystems() {
  std::vector<LibraryEcosystem> out;
  for (const LibraryEcosystem& row : LibraryEcosystems())
    if (row.Visible()) out.push_back(row);
  // Names are compared, not labels: DOTNET, GO, JAVA, JAVASCRIPT, PYTHON. That is why ".NET" comes
  // first in the texts.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

// Writes *out on both paths, so an unknown value also overwrites what the caller had there.
bool LookupLibraryEcosystem(std::string_view value, Ecosystem* out) {
  const LibraryEcosystem* row = lookup(value);
  if (!row) {
    *out = lv1::UNKNOWN;
    return false;
  }
  *out = row->enumValue;
  return true;
}

bool LookupMalwareBlockListEcosystem(std::string_view value, std::string* out) {
  const LibraryEcosystem* row = lookup(value);
  *out = row ? row->blockList : "";
  return row != nullptr;
}

// A number without a row counts as not visible.
bool LibraryEcosystemVisible(Ecosystem e) {
  for (const LibraryEcosystem& row : LibraryEcosystems())
    if (row.enumValue == e) return row.Visible();
  return false;
}

std::vector<std::string> LibraryEcosystemNames() {
  std::vector<std::string> names;
  for (const LibraryEcosystem& row : VisibleLibraryEcosystems()) names.push_back(row.name);
  return names;
}

std::string LibraryEcosystemsText() { return gotext::Join(LibraryEcosystemNames(), ", "); }

// Joins the main PURL form of each visible row; the extra forms appear only in
// LibraryEcosystemPurlTable().
std::string BlockPurlNamespaces() {
  std::vector<std::string> forms;
  for (const LibraryEcosystem& row : VisibleLibraryEcosystems()) forms.push_back(row.purl);
  return gotext::Join(forms, ", ");
}

std::string LibraryEcosystemLabels() {
  std::vector<std::string> labels;
  for (const LibraryEcosystem& row : VisibleLibraryEcosystems()) labels.push_back(row.label);
  if (labels.empty()) return "";
  if (labels.size() == 1) return labels[0];
  if (labels.size() == 2) return labels[0] + " and " + labels[1];
  // The last label is copied before pop_back() destroys it, then set after ", and ". Two labels
  // took the branch above, which has no comma.
  std::string last = labels.back();
  labels.pop_back();
  return gotext::Join(labels, ", ") + ", and " + last;
}

std::vector<PolicyResourceType> LibraryPolicyResourceTypes() {
  std::vector<PolicyResourceType> out;
  for (const LibraryEcosystem& row : VisibleLibraryEcosystems()) out.push_back({row.policyShorthand, row.policyType});
  return out;
}

std::string LibraryEcosystemPurlTable() {
  std::vector<LibraryEcosystem> rows = VisibleLibraryEcosystems();
  // The column is as wide as the longest registry text, so the subtraction in pad cannot go below
  // zero. With JAVASCRIPT visible it is 16, and "Go (modules)", 12 long, gets 4 spaces.
  size_t width = 0;
  for (const LibraryEcosystem& row : rows) width = std::max(width, row.registry.size());
  auto pad = [width](const std::string& s) { return s + std::string(width - s.size(), ' '); };
  std::vector<std::string> lines;
  for (const LibraryEcosystem& row : rows) {
    lines.push_back(pad(row.registry) + "   " + row.purl);
    // The extra form goes on a line of its own under a blank registry column, so that the PURLs
    // stay aligned.
    if (!row.extraPurl.empty()) lines.push_back(pad("") + "   " + row.extraPurl);
  }
  return gotext::Join(lines, "\n");
}

}  // namespace zolva::libraries
