// JFrog Artifactory: one AQL search per run, the results read as Maven
// coordinates (Java) or Python distribution file names.
#include <fmt/format.h>

#include <map>

#include "base/gotext.h"
#include "libraries/inventory/inventory.h"
#include "libraries/inventory/request.h"
#include "libraries/remote/fetcher.h"

namespace zolva::inventory {

namespace {

// Searches an Artifactory server with a single AQL query and converts the rows to records. Each
// Generate takes the repository from PreparePathAndRepo, builds a query, and passes it to
// executeAQLQuery, which adds the key, posts it and parses the answer. Java rows get their
// coordinates mostly from the directory path, Python rows from the file name. Rows that cannot be
// read are logged and skipped, while a failed request or answer ends the run. This suffix closes
// every query and names the four fields that AQLResult holds.
constexpr char kInclude[] = ".include(\"repo\", \"path\", \"name\", \"type\").limit(100000)";
// A fragment without outer braces, so that it can stand alone in a find or follow a repo
// condition. AQL joins neighbouring conditions with "and".
constexpr char kPythonNames[] = "\"$or\":[{\"name\":{\"$match\":\"*.whl\"}},{\"name\":{\"$match\":\"*.tar.gz\"}}]";

bool commonRepositoryName(std::string_view s) {
  static constexpr std::string_view kNames[] = {"maven-central", "maven-release", "maven-snapshot", "releases",
                                                "snapshots",     "maven",         "libs-release",   "libs-snapshot"};
  constexpr std::string_view kLocal = "-local";
  for (std::string_view n : kNames) {
    // The length test makes this an exact match of name plus "-local": "releases-local" passes,
    // "releases-old-local" does not.
    if (s == n || (s.size() == n.size() + kLocal.size() && s.starts_with(n) && s.ends_with(kLocal))) return true;
  }
  return false;
}

// The pieces between slashes, empty ones included (one piece for no slash).
std::vector<std::string_view> slashSegments(std::string_view s) {
  // The views point into the caller's string, which must outlive the result.
  std::vector<std::string_view> out;
  // No end test is needed here, since the loop returns at the last piece. "a//b" gives "a", "" and
  // "b"; an empty string gives one empty piece.
  for (size_t pos = 0;;) {
    size_t next = s.find('/', pos);
    if (next == std::string_view::npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, next - pos));
    pos = next + 1;
  }
}

std::string javaQuery(const std::string& repo, const std::string& path) {
  // Without a repository the path is ignored and the search covers every jar the server lets the
  // caller see.
  if (repo.empty()) return std::string("items.find({\"name\":{\"$match\":\"*.jar\"}})") + kInclude;
  if (!path.empty()) {
    // Doubled braces are fmt's escape for literal ones. The stars let the path match anywhere:
    // repo "libs" and path "org/acme" ask for "path":{"$match":"*org/acme*"}.
    return fmt::format("items.find({{\"repo\":\"{}\", \"path\":{{\"$match\":\"*{}*\"}}, \"name\":{{\"$match\":\"*.jar\"}}}})",
                       repo, path) +
           kInclude;
  }
  return fmt::format("items.find({{\"repo\":\"{}\", \"name\":{{\"$match\":\"*.jar\"}}}})", repo) + kInclude;
}

std::string pythonQuery(const std::string& repo) {
  // Of the three braces on each side, two print one literal brace and one belongs to the
  // placeholder. The braces inside kPythonNames are safe from fmt because it is an argument, not
  // part of the format.
  if (repo.empty()) return fmt::format("items.find({{{}}})", kPythonNames) + kInclude;
  return fmt::format("items.find({{\"repo\":\"{}\", {}}})", repo, kPythonNames) + kInclude;
}

void sayByRepository(const BaseGenerator& g, const char* kind, const std::vector<JFrogAQLGenerator::AQLResult>& results) {
  g.say(fmt::format("Found {} {} artifacts\n", results.size(), kind));
  if (results.empty()) return;
  g.say(fmt::format("{} artifacts by repository:\n", kind));
  // An ordered map, so the summary lists repositories by name whatever order the rows came in.
  std::map<std::string, int> counts;
  for (const auto& r : results) ++counts[r.repo];
  for (const auto& [repo, n] : counts) g.say(fmt::format("  - {}: {} artifacts\n", repo, n));
}

}  // namespace

// Drops one leading slash and cuts at the next: "/libs/org/acme" gives "libs" and "org/acme",
// "libs" gives "libs" and "", and an empty path gives two empty strings.
std::pair<std::string, std::string> extractRepoAndPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return {std::string(path), ""};
  return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::pair<std::string, std::string> JFrogAQLGenerator::PreparePathAndRepo() const {
  // A path with no slash at all is not taken as a repository name: "libs" searches everywhere,
  // while "/libs" or "libs/" selects the repository libs.
  if (Path.empty() || Path.find('/') == std::string::npos) {
    say("No specific repository path provided. Searching across all repositories.\n");
    return {};
  }
  auto [repo, rest] = extractRepoAndPath(Path);
  // Skips the server's own context path: "artifactory/libs/org" first gives "artifactory" and
  // "libs/org", then "libs" and "org". The call returns a new pair before rest is overwritten, so
  // reading and assigning rest in one statement is fine.
  if (repo == "artifactory" && !rest.empty()) std::tie(repo, rest) = extractRepoAndPath(rest);
  if (!repo.empty()) {
    say(fmt::format("Using repository: {} and path: {}\n", repo, rest));
  } else {
    say("Searching across all repositories\n");
  }
  return {repo, rest};
}

Result<std::vector<JFrogAQLGenerator::AQLResult>> JFrogAQLGenerator::executeAQLQuery(const Context& ctx,
                                                                                    const std::string& query) const {
  const std::string endpoint = RepoURL + "/artifactory/api/search/aql";
  say(fmt::format("Using JFrog AQL API URL: {}\n", endpoint));
  say(fmt::format("AQL Query: {}\n", query));
  Exchange ex{"POST", endpoint, {{"Content-Type", "text/plain"}, {"Accept", "application/json"}}, query};
  const std::string key = fetcher::GetAPIKey("jfrog");
  // A missing key only produces a warning; the request is still sent, and the server's answer
  // decides.
  if (key.empty()) {
    say("WARNING: No API key found. JFrog API requires authentication.\n");
    say("Please set the JFROG_API_KEY environment variable.\n");
  } else {
    // Artifactory gets the key as a bearer token, unlike the Cloudsmith request with its own
    // header.
    ex.credential = {"Authorization", "Bearer " + key};
    ex.service = "JFrog";
    say(fmt::format("Using API key for JFrog authentication (length: {})\n", key.size()));
  }
  ZOLVA_ASSIGN_OR_RETURN(httplog::Response resp, send(ctx, std::move(ex)));
  if (resp.statusCode != 200) {
    return Errorf("JFrog AQL API request failed with status {}: {}", resp.statusCode, resp.body);
  }
  auto results = parseAQLResponse(resp.body);
  if (!results.ok()) return Wrap(results.error(), "failed to parse API response");
  say(fmt::format("Found {} artifacts matching the query\n", results->size()));
  if (results->empty()) {
    say("No artifacts found. If this is unexpected, please check:\n1. The repository name is correct\n2. The path "
        "pattern is correct\n3. You have proper permissions to access this repository\n4. The repository contains "
        "artifacts of the expected type\n");
  } else {
    say("Sample artifacts found:\n");
    // Log only: at most five rows are shown, so 12 results print five and "...and 7 more", but all
    // 12 are returned.
    for (size_t i = 0; i < results->size() && i < 5; ++i) {
      const AQLResult& r = (*results)[i];
      say(fmt::format("  {}/{}/{}\n", r.repo, r.path, r.name));
    }
    if (results->size() > 5) say(fmt::format("  ...and {} more\n", results->size() - 5));
  }
  return results;
}

// Expects path to be group directories, then artifact, then version: "org/acme/lib/1.2" with
// "lib-1.2.jar" gives org.acme, lib and 1.2. The file name supplies only the extension and, for
// snapshots, the version.
Result<Record> parseMavenCoordinatesFromPath(const std::string& path, const std::string& name) {
  const std::string full = path + "/" + name;
  const size_t dot = name.rfind('.');
  // A name with no dot, or with nothing after its last dot, falls back to "jar".
  std::string extension = dot == std::string::npos || dot + 1 == name.size() ? "jar" : name.substr(dot + 1);
  std::string_view trimmed = path;
  if (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  const std::vector<std::string_view> segments = slashSegments(trimmed);
  // Group, artifact and version need one segment each; this also keeps the size() - 2 index below
  // in range.
  if (segments.size() < 3) return Errorf("path is too short to contain Maven coordinates: {}", full);
  std::string version(segments.back());
  const std::string artifact(segments[segments.size() - 2]);
  // A leading repository name is dropped from the group only if a group segment remains:
  // "maven/org/lib/1.0" gives "org", but "maven/lib/1.0" keeps "maven".
  const size_t first = segments.size() >= 4 && commonRepositoryName(segments[0]) ? 1 : 0;
  std::string group;
  // Written as i + 2 < size() to leave out artifact and version without subtracting from an
  // unsigned size.
  for (size_t i = first; i + 2 < segments.size(); ++i) {
    if (i > first) group += '.';
    group += segments[i];
  }
  // A snapshot file may carry more than the directory's version. For
  // "lib-1.2-SNAPSHOT-sources.jar" the rest after "lib-" is cut at its first dash, giving "1.2",
  // and the suffix is put back. If the name lacks the prefix or a further dash, the directory's
  // version stands.
  if (version.find("SNAPSHOT") != std::string::npos && name.find(artifact) != std::string::npos) {
    std::string base = name;
    if (gotext::HasSuffix(base, "." + extension)) base.resize(base.size() - extension.size() - 1);
    if (gotext::HasPrefix(base, artifact + "-")) {
      const std::string rest = base.substr(artifact.size() + 1);
      const size_t dash = rest.find('-');
      if (dash != std::string::npos) version = rest.substr(0, dash) + "-SNAPSHOT";
    }
  }
  // full was built from path and name at the top, so moving the other strings into the record does
  // not affect it.
  Record record;
  record.emplace("groupId", std::move(group));
  record.emplace("artifactId", artifact);
  record.emplace("version", std::move(version));
  record.emplace("extension", std::move(extension));
  record.emplace("path", full);
  return record;
}

Result<std::vector<Record>> JavaJFrogAQLGenerator::Generate(const Context& parent) {
  const GenerateDeadline deadline(parent);
  say(fmt::format("Generating Java inventory from JFrog using AQL: {}{}\n", RepoURL, Path));
  const auto [repo, path] = PreparePathAndRepo();
  say(repo.empty() ? std::string("No specific repository provided. Using global Java artifact query.\n")
                   : fmt::format("Using repository: {}\n", repo));
  const std::string query = javaQuery(repo, path);
  say(fmt::format("Executing AQL query: {}\n", query));
  auto results = executeAQLQuery(deadline.ctx, query);
  if (!results.ok()) return Wrap(results.error(), "failed to execute AQL query");
  sayByRepository(*this, "Java", *results);
  std::vector<Record> records;
  records.reserve(results->size());
  for (const AQLResult& r : *results) {
    auto record = parseMavenCoordinatesFromPath(r.path, r.name);
    // The error covers just this row, for instance a jar near the repository root whose path is
    // too short for coordinates.
    if (!record.ok()) {
      say(fmt::format("Warning: Could not parse Maven coordinates for {}/{}: {}\n", r.path, r.name,
                      record.error().Message()));
      continue;
    }
    (*record)["repo"] = r.repo;
    records.push_back(std::move(*record));
  }
  return records;
}

Result<std::vector<Record>> PythonJFrogAQLGenerator::Generate(const Context& parent) {
  const GenerateDeadline deadline(parent);
  say(fmt::format("Generating Python inventory from JFrog using AQL: {}{}\n", RepoURL, Path));
  // Only the repository is used; the path part is dropped, so the Python search covers the whole
  // repository even when Path names a folder in it.
  const std::string repo = PreparePathAndRepo().first;
  say(repo.empty() ? std::string("No specific repository provided. Using global Python package query.\n")
                   : fmt::format("Using repository: {}\n", repo));
  const std::string query = pythonQuery(repo);
  say(fmt::format("Executing AQL query: {}\n", query));
  auto results = executeAQLQuery(deadline.ctx, query);
  if (!results.ok()) return Wrap(results.error(), "failed to execute AQL query");
  sayByRepository(*this, "Python", *results);
  std::vector<Record> records;
  records.reserve(results->size());
  for (const AQLResult& r : *results) {
    // The parser sees the bare file name, so path and repo are added from the row afterwards, and
    // only to records that parsed.
    auto record = extractPythonPackageInfo(r.name);
    if (!record.ok()) {
      say(fmt::format("Warning: Could not parse Python package info for {}/{}: {}\n", r.path, r.name,
                      record.error().Message()));
      continue;
    }
    (*record)["path"] = r.path + "/" + r.name;
    (*record)["repo"] = r.repo;
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace zolva::inventory
