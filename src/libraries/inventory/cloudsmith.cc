// Cloudsmith: one request to the packages API for the whole repository.
#include <fmt/format.h>

#include <mutex>

#include "base/gotext.h"
#include "base/url.h"
#include "base/json_bounded.h"
#include "libraries/inventory/inventory.h"
#include "libraries/inventory/json_fields.h"
#include "libraries/inventory/request.h"
#include "libraries/remote/fetcher.h"
#include "libraries/remote/remote.h"

namespace zolva::inventory {

namespace {

// Lists a Cloudsmith repository over HTTP and turns the reply into Maven or Python records. Both
// Generate methods call listPackages, which checks the two names, builds the URL from
// CloudsmithAPIURL, sends one GET and hands the body to parseCloudsmithPackages; each generator
// then keeps the formats it wants. The API base URL is process-wide state in a function-local
// static, read and replaced under the mutex returned here, so SetCloudsmithAPIURL affects the
// listings that start after it.
std::mutex& apiMu() {
  static std::mutex mu;
  return mu;
}
// Returns a bare reference, so callers must hold apiMu for as long as they use it.
std::string& apiSlot() {
  static std::string url = "https://api.cloudsmith.io";
  return url;
}

// Each name becomes exactly one path segment of the API request: "..",
// "?" or "#" must not change what is asked.
Status checkName(const char* what, const std::string& name) {
  // Dots are ordinary characters in percent-encoding, so escaping alone would leave ".." as a step
  // up the path; it has to be refused here, before the URL is built.
  if (name.empty() || name == "." || name == "..") {
    return Errorf("invalid Cloudsmith URL: {} {} is not a usable name", what, gotext::Quote(name));
  }
  return OkStatus();
}

// A match needs both names, compared exactly and with case. It only adds advice to the log; the
// request is still sent.
bool listedAsPrivate(const std::string& org, const std::string& repo) {
  static const std::pair<const char*, const char*> kPairs[] = {
      {"zolvane-demos", "zolvane-maven"}, {"zolvane", "python-packages"}, {"cloudsmith", "examples"}};
  for (const auto& [o, r] : kPairs) {
    if (org == o && repo == r) return true;
  }
  return false;
}

// Expects a status other than 200. The response body is quoted only in the last case: status 500
// with body "busy" gives "API request failed with status 500: busy".
Error statusError(int status, const std::string& body, const std::string& org, const std::string& repo) {
  if (status == 401 || status == 403) {
    return Errorf("authentication error: please check your CLOUDSMITH_API_KEY (status {})", status);
  }
  if (status == 404) {
    return Errorf(
        "repository not found: organization {} or repository {} does not exist or is not accessible (status 404)",
        gotext::Quote(org), gotext::Quote(repo));
  }
  return Errorf("API request failed with status {}: {}", status, body);
}

// The packages of the repository `RepoURL` names.
Result<std::vector<CloudsmithPackage>> listPackages(const Context& parent, const CloudsmithGenerator& g) {
  const GenerateDeadline deadline(parent);
  std::string rest = g.RepoURL;
  const std::string prefix = "https://" + remote::CloudsmithDownloadHost() + "/public/";
  // RepoURL may be the full public download address or just the pair: with the prefix removed,
  // ".../public/acme/tools" becomes "acme/tools", while a plain "acme/tools" passes through
  // unchanged.
  if (gotext::HasPrefix(rest, prefix)) rest = rest.substr(prefix.size());
  const std::vector<std::string> pieces = gotext::Split(rest, "/");
  // Only the first two pieces are read. An https URL on another host splits into "https:" and ""
  // first, so it gets past this count but fails the repository check on the empty name.
  if (pieces.size() < 2) return NewError("invalid Cloudsmith URL, URL must be in format cloudsmith:<org>/<repo>");
  // These are references into pieces, which must stay alive and unchanged until the function
  // returns.
  const std::string &org = pieces[0], &repo = pieces[1];
  ZOLVA_RETURN_IF_ERROR(checkName("organization", org));
  ZOLVA_RETURN_IF_ERROR(checkName("repository", repo));
  if (listedAsPrivate(org, repo)) {
    g.say("Note: The specified repository appears to be private or may require authentication.\n");
    g.say("To access private repositories, set the CLOUDSMITH_API_KEY environment variable.\n");
    g.say("For testing, try using a known public repository or your own repositories.\n");
  }
  const std::string url = CloudsmithAPIURL() + "/v1/packages/" + PathEscape(org) + "/" + PathEscape(repo) + "/";
  g.say(fmt::format("Accessing Cloudsmith API: {}\n", url));
  Exchange ex{"GET", url, {{"Accept", "application/json"}}};
  // A missing key is not an error: the request goes out without a credential, which is enough for
  // public repositories.
  const std::string key = fetcher::GetAPIKey("cloudsmith");
  if (key.empty()) {
    g.say("CLOUDSMITH_API_KEY environment variable not set. Private repositories will be inaccessible.\n");
    g.say("Set this environment variable to access private repositories.\n");
  } else {
    // The key travels in the credential field, apart from the plain headers, and service is set
    // only along with it.
    ex.credential = {"X-Api-Key", key};
    ex.service = "Cloudsmith";
    g.say("Using API key for Cloudsmith authentication\n");
  }
  ZOLVA_ASSIGN_OR_RETURN(httplog::Response resp, send(deadline.ctx, std::move(ex)));
  // This must come before parsing, because an error body need not be a package list. Any status
  // but 200 fails, other 2xx codes included.
  if (resp.statusCode != 200) return statusError(resp.statusCode, resp.body, org, repo);
  auto packages = parseCloudsmithPackages(resp.body);
  if (!packages.ok()) return Wrap(packages.error(), "failed to parse API response");
  return packages;
}

}  // namespace

std::string CloudsmithAPIURL() {
  // The return value is copied before the lock is released, so the caller owns a string that a
  // later SetCloudsmithAPIURL cannot change under it.
  std::lock_guard<std::mutex> lock(apiMu());
  return apiSlot();
}

Status SetCloudsmithAPIURL(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!credentialSafe(url)) {
    return Errorf("{} {}: the Cloudsmith API must be https, or plain http to the loopback interface",
                  kCloudsmithAPIURLEnv, gotext::Quote(RedactedURL(url)));
  }
  // The lock is taken only for the assignment; the checks above work on the local copy.
  std::lock_guard<std::mutex> lock(apiMu());
  apiSlot() = std::move(url);
  return OkStatus();
}

// All or nothing: one malformed entry fails the whole list, so callers never see a partial result.
Result<std::vector<CloudsmithPackage>> parseCloudsmithPackages(std::string_view body) {
  const nlohmann::json doc = boundedjson::ParseOrDiscarded(body);
  if (doc.is_discarded()) return NewError("invalid JSON");
  std::vector<CloudsmithPackage> out;
  // A JSON null counts as an empty list, whereas an object or a string at the top level is an
  // error that names the type found.
  if (doc.is_null()) return out;
  if (!doc.is_array()) return Errorf("json: cannot unmarshal {} into a list of packages", doc.type_name());
  out.reserve(doc.size());
  for (const nlohmann::json& entry : doc) {
    ZOLVA_RETURN_IF_ERROR(requireObject(entry, "package"));
    CloudsmithPackage p;
    ZOLVA_RETURN_IF_ERROR(readString(entry, "name", p.name));
    ZOLVA_RETURN_IF_ERROR(readString(entry, "version", p.version));
    ZOLVA_RETURN_IF_ERROR(readString(entry, "format", p.format));
    ZOLVA_RETURN_IF_ERROR(readString(entry, "fully_qualified_name", p.fullyQualifiedName));
    // The identifiers object is optional. Without it the three id fields stay empty, which makes
    // the Java generator skip the package and the Python one fall back to its plain name.
    if (auto ids = entry.is_object() ? entry.find("identifiers") : entry.end(); entry.is_object() && ids != entry.end()) {
      ZOLVA_RETURN_IF_ERROR(requireObject(*ids, "package.identifiers"));
      ZOLVA_RETURN_IF_ERROR(readString(*ids, "name", p.idName));
      ZOLVA_RETURN_IF_ERROR(readString(*ids, "group_id", p.idGroupID));
      ZOLVA_RETURN_IF_ERROR(readString(*ids, "architecture", p.idArchitecture));
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Path appears only in the log line; the listing depends on RepoURL alone.
Result<std::vector<Record>> JavaCloudsmithGenerator::Generate(const Context& ctx) {
  say(fmt::format("Generating Java inventory from Cloudsmith: {}{}\n", RepoURL, Path));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<CloudsmithPackage> packages, listPackages(ctx, *this));
  std::vector<Record> records;
  for (const CloudsmithPackage& p : packages) {
    // A Maven record is of no use without its group, so such packages are dropped without a
    // message, as are those of other formats.
    if (p.format != "maven" || p.idGroupID.empty()) continue;
    records.push_back(
        Record{{"groupId", p.idGroupID}, {"artifactId", p.idName}, {"version", p.version}, {"extension", "jar"}});
  }
  return records;
}

Result<std::vector<Record>> PythonCloudsmithGenerator::Generate(const Context& ctx) {
  say(fmt::format("Generating Python inventory from Cloudsmith: {}{}\n", RepoURL, Path));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<CloudsmithPackage> packages, listPackages(ctx, *this));
  std::vector<Record> records;
  for (const CloudsmithPackage& p : packages) {
    if (p.format != "python") continue;
    // The name from identifiers wins over the top-level one, which is used only when the former is
    // empty.
    records.push_back(Record{{"name", p.idName.empty() ? p.name : p.idName}, {"version", p.version}});
  }
  return records;
}

}  // namespace zolva::inventory
