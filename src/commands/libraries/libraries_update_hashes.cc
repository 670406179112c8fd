// zolva libraries update-hashes: a JavaScript or Python lockfile rewritten
// with the libraries registry's checksums. The command checks its flags
// before any prompt or request, settles the credential, runs the hash
// updater with the right registry client and reports as text, JSON or
// nothing.
#include "commands/libraries/libraries_update_hashes.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/url.h"
#include "commands/libraries/libraries.h"
#include "commands/root.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/endpoint_check.h"
#include "frame/interactive.h"
#include "frame/json_value.h"
#include "frame/loglevel.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/style.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "libraries/lockfile/detect.h"
#include "libraries/npmrc/npmrc.h"
#include "libraries/pylockfile/model.h"
#include "libraries/updatehashes/updatehashes.h"
#include "ui/style.h"

namespace zolva::commands::libraries {

namespace {

// Checks the flags, works out the ecosystem, settles a credential, runs the JavaScript or Python
// hash updater and turns its outcome into text, JSON or a bare exit status. UpdateHashesCmd wires
// the flags to one shared options object; pre_run creates the librariesUpdateHashesImpl that run
// then calls, so their order matters. UpdateHashes gathers everything into an Options value before
// it starts the updater, and reads the result after the spinner has stopped. The free functions at
// the end validate and normalise flag values without touching the run's state, apart from the
// environment and the lockfiles in the current directory.
constexpr char kOrgPrompt[] = "Which organization would you like to use for updating hashes?";

// Unset and empty variables both give "", which lets the pair check below compare emptiness alone.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

style::Trusted bold(std::string_view s) { return style::New({style::Bold()}).Paint(s); }
style::Trusted colored(std::string_view s, const char* color) { return style::New({style::FG(color)}).Paint(s); }

// A stream buffer that accepts text and drops it. JSON runs hand it to the updater in place of
// standard output.
class discardBuf : public std::streambuf {
 protected:
  // Returning the character and not end-of-file reports success; otherwise the stream would enter
  // a failed state after the first write.
  int overflow(int c) override { return c; }
  // Claims that all n characters were taken, for the same reason.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Builds the JSON document. The four counts, the total and the two partly served lists are present
// in each document; the other keys appear when they have something to say, so a reader has to
// treat a missing key as zero, false or empty.
JSONValue updateHashesJSONResult(const updatehashes::Result& r, bool dryRun) {
  JSONValue j;
  j["format"] = r.Format;
  j["totalPackages"] = r.TotalPackages;
  j["updatedPackages"] = r.UpdatedPackages;
  j["alreadyCurrent"] = r.AlreadyCurrent;
  j["notInZolvane"] = r.NotInZolvane;
  if (r.FallbackApplied) j["fallbackApplied"] = r.FallbackApplied;
  if (r.StaleZvrReplaced) j["staleZvrReplaced"] = r.StaleZvrReplaced;
  if (r.SkippedScopedPackages) j["skippedScopedPackages"] = r.SkippedScopedPackages;
  // Tested for presence before emptiness, since the set itself may be absent.
  if (r.SkippedScopes && !r.SkippedScopes->empty()) {
    j["skippedScopes"] = std::vector<std::string>(r.SkippedScopes->begin(), r.SkippedScopes->end());
  }
  // Leaves the key out for an empty list, unlike the partly helper further down, which writes an
  // empty array.
  auto skipped = [&j](const char* key, const std::vector<updatehashes::SkippedSource>& entries) {
    if (entries.empty()) return;
    JSONValue list = JSONValue::Array();
    for (const updatehashes::SkippedSource& s : entries) {
      JSONValue one;
      one["name"] = s.Name;
      one["version"] = s.Version;
      one["reason"] = s.Reason;
      list.push_back(std::move(one));
    }
    j[key] = std::move(list);
  };
  skipped("skippedSources", r.SkippedSources);
  skipped("skippedAppends", r.SkippedAppends);
  // Always present, as lists: a reader tells "none" from an older program.
  auto partly = [&j](const char* key, const std::vector<updatehashes::PartlyServed>& entries) {
    JSONValue list = JSONValue::Array();
    for (const updatehashes::PartlyServed& s : entries) {
      JSONValue one;
      one["name"] = s.Name;
      one["version"] = s.Version;
      one["files"] = static_cast<int64_t>(s.Files);
      one["missingFiles"] = s.Missing;
      list.push_back(std::move(one));
    }
    j[key] = std::move(list);
  };
  partly("partlyUpdated", r.PartlyUpdated);
  partly("skippedPartlyServed", r.SkippedPartlyServed);
  if (!r.Unpinned.empty()) {
    JSONValue list = JSONValue::Array();
    for (const updatehashes::UnpinnedDigests& u : r.Unpinned) {
      JSONValue one;
      one["name"] = u.Name;
      one["version"] = u.Version;
      one["algorithm"] = u.Algorithm;
      one["files"] = u.Files;
      // Whole tells a package that was left untouched from one in which some files were still
      // handled.
      one["leftAsItWas"] = u.Whole;
      list.push_back(std::move(one));
    }
    j["unpinnedDigests"] = std::move(list);
  }
  if (dryRun) j["dryRun"] = true;
  if (!r.Diff.empty()) j["diff"] = r.Diff;
  // Individual failures go into the document and do not replace it. With five failures of which
  // three were kept whole, "errors" holds three texts and "unlistedErrors" is 2, with the causes
  // of those two counted separately.
  if (!r.Errors.Empty()) {
    std::vector<std::string> texts;
    for (const Error& e : r.Errors.Listed()) texts.push_back(e.Message());
    j["errors"] = texts;
    // The run keeps the first errors whole and counts the rest.
    if (r.Errors.Unlisted() > 0) {
      j["unlistedErrors"] = r.Errors.Unlisted();
      JSONValue causes = JSONValue::Object();
      for (const auto& [cause, count] : r.Errors.UnlistedByCause()) causes[cause] = count;
      j["unlistedErrorCauses"] = std::move(causes);
    }
  }
  // What stopped the lookups part way, once, beside the entries it left.
  if (r.Stopped) j["lookupsStopped"] = r.Stopped.Message();
  return j;
}

// The parts of the total beyond the four that are always shown, each only
// when it holds an entry: the summary adds up to its total.
std::string otherParts(const updatehashes::Result& r) {
  std::string out;
  // Counts the unpinned packages that were left entirely as they were. The remaining unpinned ones
  // are not added here, so that the summary does not count them in this group.
  const size_t whole = std::count_if(r.Unpinned.begin(), r.Unpinned.end(),
                                     [](const updatehashes::UnpinnedDigests& u) { return u.Whole; });
  // Adds up the different reasons for leaving a package alone. Two scoped packages, one foreign
  // source, one partly served package and one wholly unpinned package read as ", 5 left as they
  // were".
  const size_t left = r.SkippedScopedPackages + r.SkippedSources.size() + r.SkippedAppends.size() +
                      r.SkippedPartlyServed.size() + whole;
  // Each piece starts with a comma because the caller appends the string straight after its fourth
  // count; an empty string leaves that line complete.
  if (!r.PartlyUpdated.empty()) out += fmt::format(", {} partly updated", r.PartlyUpdated.size());
  if (left > 0) out += fmt::format(", {} left as they were", left);
  if (r.Unplaced > 0) out += fmt::format(", {} could not be edited", r.Unplaced);
  if (r.LookupErrors > 0) out += fmt::format(", {} lookup errors", r.LookupErrors);
  return out;
}

// One package the registry serves in part: how many of its files it
// lacks, and the first few of them.
std::string partlyServedLine(const updatehashes::PartlyServed& s) {
  // Caps the names per line. With five of eight files missing, the line says the registry lacks 5
  // of its 8 files, names three and ends with "and 2 more".
  constexpr size_t kNamed = 3;
  std::string line = fmt::format("{}=={}: the registry lacks {} of its {} files", s.Name, s.Version, s.Missing.size(), s.Files);
  if (s.Missing.empty()) return line;
  // The minimum keeps the end of the range inside the list when fewer than three files are
  // missing.
  std::vector<std::string> named(s.Missing.begin(), s.Missing.begin() + std::min(kNamed, s.Missing.size()));
  line += " (" + gotext::Join(named, ", ");
  if (s.Missing.size() > kNamed) line += fmt::format(" and {} more", s.Missing.size() - kNamed);
  return line + ")";
}

// Holds the state of one run. The options are borrowed from the command, whose closures keep them
// alive.
class librariesUpdateHashesImpl {
 public:
  librariesUpdateHashesImpl(Impl impl, updateHashesOptions* opts) : in_(std::move(impl)), opts_(opts) {}
  Status UpdateHashes(const Context& ctx, const std::vector<std::string>& args);

 private:
  // Prints the report and also decides the run's status: the returned error is what a text run
  // fails with.
  Status printText(const Context& ctx, const updatehashes::Result& r, credentials::CredentialProvider& provider,
                   const std::string& ecosystem, const std::string& baseURL);

  Interactive in_;
  // Not constant, because UpdateHashes stores the chosen organization in it before the credential
  // is selected.
  updateHashesOptions* opts_;
};

// Runs one invocation. Cheap refusals come first, then the prompt, then the requests, so a user is
// not asked for an organization in a run that was bound to be rejected.
Status librariesUpdateHashesImpl::UpdateHashes(const Context& ctx, const std::vector<std::string>& args) {
  updateHashesOptions& o = *opts_;
  ZOLVA_RETURN_IF_ERROR(validateUpdateHashesAuthAndRegistryFlags(o));
  // An empty path means that no lockfile was named; the ecosystem is then found from the current
  // directory and the updater receives the empty path as it is.
  const std::string path = args.empty() ? "" : args[0];
  if (!o.cuda.empty() && !validUpdateHashesCUDAVariant(o.cuda)) {
    return Errorf("invalid --cuda value {}: must be \"cu\" followed by a version number >= 124 (e.g., cu124, cu130)",
                  gotext::Quote(o.cuda));
  }
  // Before any prompt: a lockfile no codec rewrites is named and refused.
  if (Error readOnly = jslockfile::ReadOnlyLockfile(path)) return readOnly;
  ZOLVA_ASSIGN_OR_RETURN(std::string ecosystem, resolveUpdateHashesEcosystem(o.ecosystem, path));
  // --registry-url wins over --ecosystems-url, which wins over the default. Validation has refused
  // the first two together, so the order does not hide a choice the user made.
  const std::string baseURL = !o.registryURL.empty()    ? o.registryURL
                              : !o.ecosystemsURL.empty() ? o.ecosystemsURL
                                                         : zolva::libraries::DefaultLibrariesRegistryURL();
  if (o.parent.empty()) o.parent = config::Values().Default.Group;
  // --registry-url also rules out the prompt: an organization serves to obtain a platform pull
  // token, and that has no place at another registry. The platform clients are loaded on this path
  // alone.
  if (o.parent.empty() && o.registryURL.empty() && !o.noAuth && !hasExplicitLibrariesAuth(baseURL, updateHashesAuthFlags(o))) {
    in_.LoadZolvaneClientsOrDie(ctx);
    ZOLVA_ASSIGN_OR_RETURN(o.parent, pickLibrariesOrganization(ctx, in_, kOrgPrompt));
  }
  const printable::Writer err = in_.Err;
  // Built after the prompt, so that the auth flags carry the organization just chosen. The
  // callback keeps its own copy of the writer and flushes each line.
  auto provider = selectLibrariesCredentialProvider(
      baseURL, [err](const std::string& line) { err << style::KeepLines(line) << "\n" << std::flush; },
      updateHashesAuthFlags(o));

  // The buffer has to be declared before the stream that points to it, and both before the run
  // options, whose writer may refer to the stream until the updater returns.
  discardBuf discard;
  std::ostream discarded(&discard);
  updatehashes::Options run;
  run.lockfilePath = path;
  run.replace = o.replace;
  run.dryRun = o.dryRun;
  run.verbose = o.verbose;
  // In JSON mode the updater's own output is dropped so that the document stands alone on standard
  // output. Log lines still reach the error writer.
  run.out = in_.OutputFormat == "json" ? printable::Writer(discarded) : in_.Out;
  run.log = in_.Err;
  // Holds for JavaScript; the Python branch below replaces it with the full index URLs.
  run.registryURLs = {baseURL};
  run.fallbackRegistryURL = o.fallbackRegistryURL;
  // A base URL that does not parse leaves the host at its default and does not stop the run here.
  if (Result<URL> u = ParseURL(baseURL); u.ok()) run.registryHost = u->Hostname();
  // The .npmrc matters for JavaScript scopes alone, and --include-all-scopes means its routes are
  // to be ignored. In both other cases the file is not read, so a broken one cannot fail the run.
  if (ecosystem == "js" && !o.includeAllScopes) {
    // The search starts beside the lockfile and not where the command runs:
    // "web/package-lock.json" gives "web".
    std::string start = path.empty() ? "." : std::filesystem::path(path).parent_path().string();
    // A bare file name such as "package-lock.json" has an empty parent path, which stands for the
    // current directory.
    if (start.empty()) start = ".";
    ZOLVA_ASSIGN_OR_RETURN(npmrc::Config npm, npmrc::Load(start, ""));
    run.scopeRegistries = std::move(npm.ScopeRegistries);
  }
  run.includeScopes = normalizeIncludeScopes(o.includeScopes);
  run.includeAllScopes = o.includeAllScopes;

  Interactive::SpinnerControl spinner = in_.startSpinner(ctx);
  // Verbose runs stop the spinner now and replace its stop callback, so that the unconditional
  // stop after the run does nothing. setMessage needs no replacement because it is called in the
  // other branch alone.
  if (o.verbose) {
    spinner.stop("");
    spinner.stop = [](const std::string&) {};
  } else {
    spinner.setMessage("Updating hashes...");
  }
  updatehashes::Outcome outcome;
  if (ecosystem == "python") {
    // A --registry-url is used as given, as the single index. Otherwise the catalog paths are
    // appended to the base, which may yield two indexes when --cuda is set.
    std::vector<std::string> urls = !o.registryURL.empty()
                                         ? std::vector<std::string>{o.registryURL}
                                         : buildUpdateHashesPythonURLs(baseURL, o.remediated, o.cuda);
    run.registryURLs = urls;
    pyregistry::HTTPClient client(provider, urls, o.verbose);
    outcome = updatehashes::RunPython(ctx, client, run);
  } else {
    // The last argument tells the client whether the URL came from --registry-url, which is used
    // verbatim with no path appended.
    jslockregistry::HTTPClient client(provider, baseURL, o.verbose,
                                      !o.registryURL.empty());
    outcome = updatehashes::RunJS(ctx, client, run);
  }
  // No return lies between starting the spinner and this line, so one plain stop is enough; it
  // comes before any output so that the two do not mix.
  spinner.stop("");
  // Must be tested before the result is dereferenced on the next line: an outcome with an error is
  // not read further.
  if (outcome.err) return outcome.err;
  const updatehashes::Result& r = *outcome.result;

  if (in_.OutputFormat == "json") {
    ZOLVA_RETURN_IF_ERROR(in_.PrintJSON(updateHashesJSONResult(r, o.dryRun)));
    // The errors are in the document; a run that could look nothing up, or
    // an edit the codec could not place, still fails, as in text.
    if (r.EditErrors > 0 || (r.LookupErrors > 0 && r.LookedUp == 0)) {
      // Isolated lookup failures do not fail a JSON run. Four lookup errors beside ten successful
      // lookups give success; four beside none give a failure, as does a single edit error.
      return updateHashesFailure(r.Errors.Count(), r.EditErrors);
    }
    return OkStatus();
  }
  if (in_.OutputFormat == "none") {
    // Stricter than JSON mode: with no output to carry the errors, any one of them fails the run.
    if (!r.Errors.Empty()) return updateHashesFailure(r.Errors.Count(), r.EditErrors);
    return OkStatus();
  }
  // The colour profile belongs to the whole process, so it is lowered for the printing and put
  // back before returning, whether or not printText reports an error.
  const ui::Profile before = ui::ColorProfile();
  if (o.noColor) ui::SetColorProfile(ui::Profile::Ascii);
  Status printed = printText(ctx, r, *provider, ecosystem, baseURL);
  if (o.noColor) ui::SetColorProfile(before);
  return printed;
}

// Collects the whole report in one string and writes it once, then reports errors on the other
// stream. The status returned is success or the error made from the collected failures; the report
// is printed in both cases.
Status librariesUpdateHashesImpl::printText(const Context& ctx, const updatehashes::Result& r,
                                            credentials::CredentialProvider& provider, const std::string& ecosystem,
                                            const std::string& baseURL) {
  const updateHashesOptions& o = *opts_;
  style::Trusted out = printable::Format("Format: {}\n", bold(style::SanitizeStripNewlines(r.Format)));
  // These two texts are built ahead because each is used in both arms of a choice below: coloured
  // when the count is above zero, plain when it is zero.
  const std::string current = fmt::format("{} already current", r.AlreadyCurrent);
  const std::string missing = fmt::format("{} not in Zolvane", r.NotInZolvane);
  // The trailing placeholder takes the optional parts from otherParts, which bring their own
  // leading commas.
  out += printable::Format("Packages: {} total, {}, {}, {}{}\n", bold(std::to_string(r.TotalPackages)),
                           colored(fmt::format("{} updated", r.UpdatedPackages), "2"),
                           r.AlreadyCurrent > 0 ? colored(current, "6") : style::Trusted::Cleaned(current),
                           r.NotInZolvane > 0 ? colored(missing, "3") : style::Trusted::Cleaned(missing), otherParts(r));
  // These packages are already counted as not in Zolvane, so the line names that number again and
  // does not add to the total.
  if (r.FallbackApplied > 0) {
    out += printable::Format("Fallback registry URLs applied: {} (of the {} not-in-Zolvane packages)\n",
                             bold(std::to_string(r.FallbackApplied)), r.NotInZolvane);
  }
  if (r.SkippedScopedPackages > 0) {
    std::vector<std::string> scopes;
    // The count can be set while the set of scopes is absent, in which case the list in the
    // message is empty.
    if (r.SkippedScopes) scopes.assign(r.SkippedScopes->begin(), r.SkippedScopes->end());
    out += printable::Format(
        "Skipped {} scoped package(s) routed to a non-Zolvane registry via .npmrc (scopes: {}). Use --include-scope "
        "or --include-all-scopes to override.\n",
        bold(std::to_string(r.SkippedScopedPackages)), gotext::Join(scopes, ", "));
  }
  if (r.StaleZvrReplaced > 0) {
    out += printable::Format(
        "{} {} package(s) previously served by Zolvane are now routed to your fallback registry (no longer in "
        "Zolvane)\n",
        colored("WARN:", "3"), bold(std::to_string(r.StaleZvrReplaced)));
  }
  // Appends to the report through its captured reference, so the order of the calls below is the
  // order of the sections.
  auto listSkipped = [&](const std::vector<updatehashes::SkippedSource>& entries, std::string_view what) {
    if (entries.empty()) return;
    out += printable::Format("Left as they were: {} package(s) {}\n", bold(std::to_string(entries.size())), what);
    for (const updatehashes::SkippedSource& s : entries) {
      // Python packages are written as name==version and JavaScript ones as name@version,
      // following each ecosystem's own habit.
      out += printable::Format("  {}\n", fmt::format("{}{}{}: {}", s.Name, ecosystem == "python" ? "==" : "@",
                                                      s.Version, s.Reason));
    }
  };
  listSkipped(r.SkippedSources, "not from the registry");
  listSkipped(r.SkippedAppends, "whose installs an added hash would break");
  // The label is a parameter because the same list layout serves packages that were updated in
  // part and packages that were left alone.
  auto listPartly = [&](const std::vector<updatehashes::PartlyServed>& entries, std::string_view what) {
    if (entries.empty()) return;
    out += printable::Format("{}: {} package(s) of which the registry serves only some files\n", what,
                             bold(std::to_string(entries.size())));
    for (const updatehashes::PartlyServed& s : entries) out += printable::Format("  {}\n", partlyServedLine(s));
  };
  listPartly(r.PartlyUpdated, "Partly updated");
  listPartly(r.SkippedPartlyServed, "Left as they were");
  if (!r.Unpinned.empty()) {
    out += printable::Format("Not written: {} package(s) of which the registry publishes files without the digest "
                             "the lockfile pins\n",
                             bold(std::to_string(r.Unpinned.size())));
    for (const updatehashes::UnpinnedDigests& u : r.Unpinned) {
      // The suffix is added when the package as a whole was left alone; without it, the line
      // speaks of the named files.
      out += printable::Format("  {}\n", fmt::format("{}=={}: the registry publishes no {} for {}{}", u.Name, u.Version,
                                                      u.Algorithm, gotext::Join(u.Files, ", "),
                                                      u.Whole ? "; left as it was" : ""));
    }
  }
  // A partly updated package counts as a change although it is not included in UpdatedPackages.
  const bool changed = r.UpdatedPackages > 0 || !r.PartlyUpdated.empty();
  // A fallback URL also alters the lockfile, so the dry-run note appears for it even when no hash
  // would change.
  if (o.dryRun && (changed || r.FallbackApplied > 0)) out += "(dry run - no changes written)\n";
  // An empty lockfile gets no advice, since there is nothing to act on.
  if (r.TotalPackages > 0) {
    // What the run did, not the mode asked for: a run that replaced nothing
    // says so.
    const std::string steps =
        nextUpdateHashesStepsMessage(r.Format, r.HashesReplaced > 0, r.NotInZolvane, changed,
                                     static_cast<int>(r.SkippedAppends.size()), r.AlreadyCurrent,
                                     static_cast<int>(r.PartlyUpdated.size()));
    // The plain form, used when the message does not open with the heading tested for below.
    style::Trusted shown = style::Trusted::Cleaned(steps);
    // The heading "Next steps:" is 11 characters long, hence substr(11). The tested prefix, the
    // bold text and that number have to change together, or the heading would be cut short or
    // repeated in part.
    if (gotext::HasPrefix(steps, "Next steps:")) shown = bold("Next steps:") + style::Trusted::Cleaned(steps.substr(11));
    out += "\n" + shown + "\n";
  }
  // Flushed before the errors go to the error writer, so that on a terminal the report comes ahead
  // of them.
  in_.Out << out << std::flush;
  if (r.Errors.Empty()) return OkStatus();
  // Prints the failures and returns the error for the exit status. It is kept in a variable so
  // that the line about stopped lookups can follow the failures and still leave that status
  // unchanged.
  Error failed = reportUpdateHashesErrors(ctx, in_.Err, r.Errors, provider, o, ecosystem, baseURL, r.EditErrors);
  // The one line naming what stopped the lookups; the entries it left say
  // only that they were not looked up.
  if (r.Stopped) in_.Err << printable::Format("stopped looking up packages: {}\n", r.Stopped.Message()) << std::flush;
  return failed;
}

// Built at run time because the default registry and its host come from functions. The text is a
// format string: {host} and {registry} are filled in by name, and a literal brace added to it
// would have to be doubled.
std::string longHelp() {
  const std::string registry = zolva::libraries::DefaultLibrariesRegistryURL();
  return fmt::format(
      "Update-hashes reads a lockfile and updates its integrity hashes with the checksums that the Zolvane "
      "libraries registry publishes for the same package versions.\n\n"
      "Give the lockfile's path, or none to detect the lockfile in the current directory. By default the "
      "registry's hashes are appended beside the existing ones where the format allows it (pip-tools, Poetry); "
      "--replace replaces them. Formats that hold one hash per artifact (uv.lock, pdm.lock, pylock.toml) always "
      "replace. Each Python file the registry serves takes its hash (and URL, where the lockfile holds one); a file "
      "it does not serve keeps its own, and its package is listed as partly updated, or as left as it was when the "
      "registry serves none of its files. A Python lockfile takes only the digest it pins (sha256; a requirements "
      "file what its own hashes use): a file the registry publishes with another (an md5, a sha1) keeps its own "
      "and is named. An append writes only what the "
      "package manager then takes from both registries: pnpm and Bun check a single hash or the first, so their "
      "lockfiles are replaced, as Yarn Berry's are; a JavaScript entry with no "
      "hash of its own, or only weaker ones (a sha1, or Yarn 1's sha1 in its resolved URL alone), is left as it is "
      "and listed, and --replace rewrites it; a Yarn 1 entry keeps no sha1 in its resolved URL, which names one "
      "tarball.\n\n"
      "Supported formats:\n"
      "  JavaScript: package-lock.json (npm lockfile versions 2 and 3), yarn.lock (Yarn Classic and Berry), "
      "pnpm-lock.yaml, bun.lock\n"
      "  Python: requirements.txt (pip-tools, with --hash), poetry.lock, pdm.lock, uv.lock, pylock.toml (PEP 751), "
      "Pipfile.lock\n\n"
      "The ecosystem is detected from the lockfile's name, or from the lockfiles in the current directory; "
      "--ecosystem js or --ecosystem python sets it.\n\n"
      "Python packages come from the \"python\" catalog by default, from \"python-remediated\" (CVE-patched "
      "packages) with --remediated, and additionally from a CUDA variant catalog with --cuda.\n\n"
      "Authentication: a login scoped to the libraries registry audience ({host}) is used directly; a plain "
      "platform login is not enough. Without another source you are asked for an organization (or give "
      "--parent), and a pull token is minted for it. --token or ZOLVA_AUTH_TOKEN (whose audience must include "
      "{host}; 'zolva auth token --audience {host}' mints one) are sent as they are. For a private proxy use "
      "--username/--password or ZOLVA_REGISTRY_USERNAME/ZOLVA_REGISTRY_PASSWORD. A ~/.netrc entry for the "
      "registry's host (NETRC when set) is read last, so --parent takes precedence over a matching entry, and "
      "--ignore-netrc skips it. --no-auth overrides every ambient source and refuses the explicit flags. Under "
      "--registry-url the platform's token sources are never consulted.\n\n"
      "The default registry is {registry}.",
      fmt::arg("host", zolva::libraries::ProductionLibrariesRegistryHost()), fmt::arg("registry", registry));
}

constexpr char kExamples[] = R"(  # Detect the lockfile in the current directory
  zolva libraries update-hashes

  # An npm lockfile
  zolva libraries update-hashes package-lock.json

  # A pip-tools requirements file
  zolva libraries update-hashes requirements.txt

  # Show what would change without writing
  zolva libraries update-hashes --dry-run

  # Replace the hashes of uv.lock
  zolva libraries update-hashes uv.lock --replace

  # Add the CUDA 12.8 catalog
  zolva libraries update-hashes uv.lock --cuda cu128

  # An internal registry without authentication
  zolva libraries update-hashes --registry-url https://npm.internal.example.com --no-auth)";

}  // namespace

// The values are passed by position, in the order librariesAuthFlags expects. UpdateHashes calls
// it before and after the organization may have been chosen.
librariesAuthFlags updateHashesAuthFlags(const updateHashesOptions& o) {
  return {o.parent, o.token, o.username, o.password, o.noAuth, o.ignoreNetrc, o.verbose};
}

// Returns the first broken rule without prompting or sending anything. The credential rules come
// before the registry rules, and the form of the URLs is checked last.
Status validateUpdateHashesAuthAndRegistryFlags(const updateHashesOptions& o) {
  // Comparing emptiness catches exactly one half being given. Because this runs ahead of the
  // --token test, a lone --username with --token is reported as an incomplete pair.
  if (o.username.empty() != o.password.empty()) return NewError("--username and --password must be specified together");
  // Tested whatever the flags say, so a half-set environment pair stops the run even if another
  // credential would have been used.
  if (env(kRegistryUsernameEnv).empty() != env(kRegistryPasswordEnv).empty()) {
    return Errorf("{} and {} must be set together", kRegistryUsernameEnv, kRegistryPasswordEnv);
  }
  const bool basic = !o.username.empty() || !o.password.empty();
  if (!o.token.empty() && basic) return NewError("--token is mutually exclusive with --username/--password");
  if (o.noAuth && (!o.token.empty() || basic)) {
    return NewError("--no-auth is mutually exclusive with --token and --username/--password");
  }
  if (!o.registryURL.empty() && !o.ecosystemsURL.empty()) {
    return NewError("--registry-url is mutually exclusive with --ecosystems-url");
  }
  // Both flags choose a catalog path below the base URL, and a --registry-url is used without any
  // path appended, so they would have no effect there.
  if (!o.registryURL.empty() && (o.remediated || !o.cuda.empty())) {
    return NewError(
        "--registry-url is mutually exclusive with --remediated and --cuda (those flags only apply to the Zolvane "
        "libraries path layout)");
  }
  // Compares the normalised set, so a blank --include-scope value counts as not given and does not
  // conflict.
  if (o.includeAllScopes && !normalizeIncludeScopes(o.includeScopes).empty()) {
    return NewError("--include-all-scopes is mutually exclusive with --include-scope");
  }
  ZOLVA_RETURN_IF_ERROR(validateLibrariesRegistryURL("registry-url", o.registryURL));
  return validateLibrariesRegistryURL("ecosystems-url", o.ecosystemsURL);
}

// Accepts "cu" followed by a number of at least 124: "cu124" and "cu130" pass, "cu123", "cu",
// "124" and "cu12x" do not. Leading zeros are tolerated, so "cu0124" passes as 124.
bool validUpdateHashesCUDAVariant(const std::string& value) {
  // "cu" and one or more ASCII digits, nothing else.
  if (value.size() < 3 || value.compare(0, 2, "cu") != 0) return false;
  const std::string digits = value.substr(2);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  // Finds where the significant digits begin. A value made of zeros alone has none and is refused
  // at once.
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return false;
  // A signed 64-bit integer holds any number of 18 digits, so this bound keeps std::stoll from
  // throwing on an overlong value. Leading zeros are not counted, as they do not enlarge the
  // number.
  if (digits.size() - first > 18) return false;
  return std::stoll(digits) >= 124;
}

// An explicit "js" or "python" settles the matter without looking at any file. With "auto" or an
// empty flag, the lockfile's name is tried first and the current directory after it.
Result<std::string> resolveUpdateHashesEcosystem(const std::string& flag, const std::string& lockfilePath) {
  if (flag == "js" || flag == "python") return flag;
  if (flag != "auto" && !flag.empty()) {
    return Errorf("invalid --ecosystem value {}: must be \"auto\", \"js\", or \"python\"", gotext::Quote(flag));
  }
  // A name a codec reads decides, wherever the command runs.
  if (!lockfilePath.empty()) {
    if (jslockfile::IsLockfileName(lockfilePath)) return std::string("js");
    if (pylockfile::IsLockfileName(lockfilePath)) return std::string("python");
  }
  // Reached without a path, or with one whose name neither side recognises. The search is then
  // made in the current directory and not in that of the path. When both kinds of lockfile are
  // present, JavaScript wins.
  if (jslockfile::DetectLockfile(".").ok()) return std::string("js");
  if (pylockfile::DetectLockfile(".").ok()) return std::string("python");
  return NewError(
      "could not detect ecosystem: no lockfile found in current directory. Specify a lockfile path or use "
      "--ecosystem");
}

// Returns the index URLs with the main catalog first. For the base B with --cuda cu128 these are
// B/python/simple and B/cu128/simple; with --remediated the first becomes
// B/python-remediated/simple.
std::vector<std::string> buildUpdateHashesPythonURLs(const std::string& base, bool remediated,
                                                     const std::string& cuda) {
  std::string root = base;
  while (!root.empty() && root.back() == '/') root.pop_back();
  // The trailing slashes are gone by now, so a base given with or without them yields the same URL
  // and no doubled slash.
  std::vector<std::string> urls{root + "/" + (remediated ? "python-remediated" : "python") + "/simple"};
  if (!cuda.empty()) urls.push_back(root + "/" + cuda + "/simple");
  return urls;
}

// Brings scopes to one form so that they compare equal however they were typed: " MyOrg", "@myorg"
// and an empty value together give the single entry "@myorg".
std::set<std::string> normalizeIncludeScopes(const std::vector<std::string>& values) {
  std::set<std::string> out;
  for (const std::string& v : values) {
    std::string s = gotext::ToLower(gotext::TrimSpace(v));
    // A blank value is skipped before front() is called on the next line, which needs a non-empty
    // string, and it would otherwise become a bare "@".
    if (s.empty()) continue;
    if (s.front() != '@') s.insert(s.begin(), '@');
    out.insert(s);
  }
  return out;
}

// Assembles the command. The options object and the slot for the implementation are shared with
// the closures, so they outlive this function, and the flags can write into the options through
// raw pointers.
std::unique_ptr<cli::Command> UpdateHashesCmd() {
  auto opts = std::make_shared<updateHashesOptions>();
  // Empty until pre_run fills it; run dereferences it without a test and so depends on that order.
  auto impl = std::make_shared<std::unique_ptr<librariesUpdateHashesImpl>>();
  auto cmd = std::make_unique<cli::Command>("update-hashes [lockfile-path]",
                                            "Update lockfile integrity hashes with Zolvane Libraries checksums");
  cmd->long_help = longHelp();
  cmd->example = kExamples;
  cmd->args = argrules::MaximumNArgs(1);
  cmd->pre_run = [opts, impl](cli::Command& c, const cli::Args&) -> Status {
    Impl base = NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    base.setFormats({"json", "none"});
    // An unsupported format is warned about and not refused. Clearing it selects the text report,
    // because UpdateHashes tests for "json" and "none" by name.
    if (!base.AcceptsFormat(base.OutputFormat)) {
      base.Warnf("{} is not a supported output format for update-hashes. Supported: json, none. Using default text "
                 "output.\n\n",
                 gotext::Quote(base.OutputFormat));
      base.OutputFormat.clear();
    }
    *impl = std::make_unique<librariesUpdateHashesImpl>(std::move(base), opts.get());
    return OkStatus();
  };
  cmd->run = [opts, impl](cli::Command& c, const cli::Args& args) -> Status {
    // Verbosity is derived from the log threshold at run time and has no flag of its own; at or
    // below kInfo it is on, which also turns the spinner off.
    opts->verbose = loglevel::Threshold().load() <= loglevel::kInfo;
    return (*impl)->UpdateHashes(c.GetContext(), args);
  };
  cli::FlagSet& f = cmd->LocalFlags();
  f.StringVar(&opts->ecosystemsURL, "ecosystems-url", "", "",
              "Base URL of the ecosystems proxy (default " + zolva::libraries::DefaultLibrariesRegistryURL() +
                  "); the per-ecosystem paths are appended: /javascript/{name}/{version} for JavaScript and "
                  "/{python,python-remediated,cu###}/simple for Python");
  f.StringVar(&opts->registryURL, "registry-url", "", "",
              "Full base URL of another registry (for example a private Artifactory or JFrog proxy), used verbatim "
              "with no path appended. ZOLVA_AUTH_TOKEN and the pull tokens of 'zolva auth pull-token' are not "
              "consulted for it, so a platform token never reaches a foreign host");
  endpoints::MarkURL(f, "ecosystems-url");
  endpoints::MarkURL(f, "registry-url");
  f.StringVar(&opts->parent, "parent", "", "", "Organization whose pull token authenticates to the registry");
  // The default "auto" and an empty value mean the same to resolveUpdateHashesEcosystem; other
  // words are refused there.
  f.StringVar(&opts->ecosystem, "ecosystem", "", "auto", "Ecosystem: auto, js or python");
  // The token and the password carry the sensitive annotation; the user name does not.
  f.StringVar(&opts->token, "token", "", "",
              "Bearer token, sent as the basic-auth password of the user \"token-user\". Under --registry-url the "
              "platform's token sources are not consulted")
      .annotations[kSensitiveAnnotation] = {"true"};
  f.StringVar(&opts->username, "username", "", "", "Basic-auth user name; pairs with --password");
  f.StringVar(&opts->password, "password", "", "",
              "Basic-auth password; pairs with --username (prefer the ZOLVA_REGISTRY_PASSWORD environment variable, "
              "which does not show in the process list)")
      .annotations[kSensitiveAnnotation] = {"true"};
  f.BoolVar(&opts->noAuth, "no-auth", "", false,
            "Send no authentication at all, overriding ZOLVA_AUTH_TOKEN, ZOLVA_REGISTRY_USERNAME/"
            "ZOLVA_REGISTRY_PASSWORD, the login token, pull tokens and .netrc");
  f.BoolVar(&opts->ignoreNetrc, "ignore-netrc", "", false,
            "Never read the netrc file, so an unrelated .netrc entry cannot shadow the platform's own methods");
  // Read in the Python branch alone, so a JavaScript run ignores it, apart from the check against
  // --registry-url.
  f.BoolVar(&opts->remediated, "remediated", "", false, "Use python-remediated registry (Python only)");
  // The form of the value is checked for JavaScript runs too, although the catalog is added for
  // Python alone.
  f.StringVar(&opts->cuda, "cuda", "", "", "CUDA variant catalog to add beside the Python catalog, such as cu124");
  f.BoolVar(&opts->replace, "replace", "", false,
            "Replace integrity hashes instead of appending (no-op for formats that only support replacement)");
  f.BoolVar(&opts->dryRun, "dry-run", "", false, "Show what would change without writing");
  f.BoolVar(&opts->noColor, "no-color", "", false, "Disable colored output");
  f.StringVar(&opts->fallbackRegistryURL, "fallback-registry-url", "", "",
              "Registry URL from which download URLs are made for JavaScript packages that Zolvane Libraries lacks. "
              "Pointing it at a public registry can install malicious packages; prefer a trusted private registry. "
              "Empty: such packages fail the run with their list");
  // The values are stored as typed; normalizeIncludeScopes adds a missing "@" and lowers the case
  // before they are used.
  f.StringSliceVar(&opts->includeScopes, "include-scope", "", {},
                   "npm scopes (such as @myorg) to send to Zolvane Libraries although .npmrc routes them elsewhere; "
                   "repeatable and comma-separated (JavaScript only)");
  f.BoolVar(&opts->includeAllScopes, "include-all-scopes", "", false,
            "Ignore every per-scope registry of .npmrc (JavaScript only)");
  return cmd;
}

}  // namespace zolva::commands::libraries
