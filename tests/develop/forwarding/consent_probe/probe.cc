/*
 * Turns one argument vector into one call on the forwarding library and prints the outcome as a
 * JSON line. Run matches the first argument against a table of verbs, checks the argument count
 * and passes the whole vector on, so a handler finds its operands from index 1. Handlers build a
 * JSON object and leave through emit or fail, which tie what is printed to the exit status.
 * Nothing is kept between calls.
 */
#include "probe.h"

#include "base/json.h"
#include "develop/forwarding/binding.h"
#include "develop/forwarding/catalog.h"
#include "develop/forwarding/registry_rules.h"
#include "develop/forwarding/with.h"

namespace zolva::consentprobe {

namespace {

using json = nlohmann::ordered_json;
namespace fw = forwarding;

// Arguments can be echoed into the result, and dump throws on invalid UTF-8 by default; the
// replace handler writes a replacement character instead, so there is still a line to read.
int emit(std::ostream& out, const json& j, int status) {
  out << j.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  return status;
}

int fail(std::ostream& out, const Error& e) { return emit(out, json{{"error", e.Message()}}, 1); }

json bindingJSON(const fw::Binding& b) {
  return json{{"binding", b.String()}, {"scope", b.Scope()}, {"fetch", b.fetch}, {"push", b.push}};
}

int binding(const std::vector<std::string>& a, std::ostream& out) {
  Result<fw::Binding> b = fw::ParseBinding(a[1]);
  return b.ok() ? emit(out, bindingJSON(*b), 0) : fail(out, b.error());
}

// A request that does not parse as git is an answer here, not an error: it prints recognised false
// with status 0. Reading a[1] and a[2] relies on the minimum of 3 in the verb table.
int git(const std::vector<std::string>& a, std::ostream& out) {
  auto r = fw::ParseGitRequest(a[1], a[2], a.size() > 3 ? a[3] : "");
  if (!r) return emit(out, json{{"recognised", false}}, 0);
  return emit(out, json{{"recognised", true}, {"owner", r->owner}, {"repo", r->repo}, {"operation", r->operation}},
              0);
}

int oci(const std::vector<std::string>& a, std::ostream& out) {
  const std::string query = a.size() > 3 ? a[3] : "";
  const fw::Catalog& cat = fw::Catalog::Default();
  // The lookup is dereferenced unchecked, which relies on the catalog listing its own registry
  // hostname.
  const fw::Entry registry = *cat.Lookup(cat.RegistryHostname());
  // Both flags are filled in before the query is tried, so a refused query still prints them, with
  // "error" in place of "query" and status 1.
  json j{{"admitted", registry.Allows(a[1], a[2], query)}, {"presents_credential", registry.PresentsCredential(a[2])}};
  Result<std::string> upstream = registry.TokenQuery(a[2], query);
  if (!upstream.ok()) {
    j["error"] = upstream.error().Message();
    return emit(out, j, 1);
  }
  j["query"] = *upstream;
  return emit(out, j, 0);
}

int repo(const std::vector<std::string>& a, std::ostream& out) {
  Result<fw::GitHubRepo> r = fw::Catalog::Default().ParseGitHubRepo(a[1]);
  return r.ok() ? emit(out, json{{"owner", r->owner}, {"name", r->name}}, 0) : fail(out, r.error());
}

int with(const std::vector<std::string>& a, std::ostream& out) {
  // Each argument after the verb becomes one value; the bare verb passes an empty list on to the
  // parser.
  Result<fw::WithSpec> s = fw::ParseWithSpec(fw::Catalog::Default(), {a.begin() + 1, a.end()});
  if (!s.ok()) return fail(out, s.error());
  json github = json::array();
  for (const fw::Binding& b : s->github) github.push_back(bindingJSON(b));
  return emit(out,
              json{{"hosts", s->hosts}, {"github", github}, {"all", s->all}, {"none", s->none},
                   {"spellings", s->Spellings()}},
              0);
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  struct Verb {
    const char* name;
    // Both bounds count the verb itself: 3 to 4 means two operands and an optional third.
    size_t min, max;
    int (*run)(const std::vector<std::string>&, std::ostream&);
  };
  static const Verb verbs[] = {{"binding", 2, 2, binding}, {"git", 3, 4, git},          {"oci", 3, 4, oci},
                               {"repo", 2, 2, repo},       {"with", 1, SIZE_MAX, with}};
  for (const Verb& v : verbs) {
    if (args.empty() || args[0] != v.name) continue;
    // A known verb with a wrong count leaves the loop and gets the same usage text as an unknown
    // one; nothing is written to out in either case.
    if (args.size() < v.min || args.size() > v.max) break;
    return v.run(args, out);
  }
  err << "usage: consent-probe binding TEXT | git METHOD PATH [QUERY] | oci METHOD PATH [QUERY] | repo URL | with "
         "VALUE...\n";
  return 2;
}

}  // namespace zolva::consentprobe
