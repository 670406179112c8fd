// images discover: the display rows of its findings and their text
// layouts (a table on wide terminals, a compact labelled list otherwise,
// then hints), shared by the command and its text branch.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/json_value.h"
#include "images/discover/resolve.h"

namespace zolva::commands::images {

// One display row: the answer's Match with the first candidate's
// suggestion, note and readiness, and every candidate.
struct finding {
  discover::Match match;
  std::string Suggestion;
  std::string Note;
  bool Ready = false;
  std::vector<discover::Candidate> Candidates;
  // The group on the entitled copy's path whose name could not be read, and
  // why (LookupFailure's words): the row has no suggestion.
  std::string UnreadGroup, GroupLookupError;

  std::string state() const;
};
JSONValue findingJSON(const finding& f);  // its -o json form

struct discoverText {
  printable::Writer out;
  int width = 80;
  bool direct = false;         // every reference came from a flag
  bool allCandidates = false;  // --all-candidates
};

// The text branch of the output over rows already sorted: de-duplicated,
// then the table or the compact layout, then the hints.
Status renderDiscoverText(const std::vector<finding>& rows, discoverText opts);

// Text helpers of the layouts.
std::string hardWrap(std::string_view text, int width);
std::string wrapFilePath(std::string_view path, int width);
std::vector<std::string> wrapCommaSeparated(const std::vector<std::string>& items, int width);
std::string shortDigest(std::string_view reference);
std::map<int, int> discoverTableWidths(const std::vector<finding>& rows, bool direct, int width);

}  // namespace zolva::commands::images
