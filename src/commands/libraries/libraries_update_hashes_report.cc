// What `libraries update-hashes` tells after a rewrite: how to make installs
// fetch from the libraries registry, and the lookups that failed, with
// authentication refusals explained by the credential that was sent.
#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "base/url.h"
#include "commands/libraries/libraries_update_hashes.h"
#include "frame/httpclient.h"
#include "frame/style.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "libraries/registry/status_error.h"
#include "libraries/updatehashes/updatehashes.h"

namespace zolva::commands::libraries {

namespace {

// Builds two texts: the advice shown after a lockfile rewrite, and the report of the lookups and
// edits that failed. The advice starts in nextUpdateHashesStepsMessage, which picks one helper by
// lockfile format; the Python helpers return a configuration snippet or pip command, and the
// JavaScript branch puts its text together in place. The report takes the collected errors, splits
// off the 401 and 403 refusals, explains those by the credential in use, and lists or counts the
// rest. Nothing is shared between the two beyond their arguments, and the advice functions print
// nothing but return strings.
constexpr char kPublicIndex[] = "https://pypi.org/simple";

// Derived from the default registry URL and not from the command's options, so each Python snippet
// names the same index.
std::string pythonIndex() { return zolva::libraries::DefaultLibrariesRegistryURL() + "/python/simple"; }

// What the next install does with the entries the registry lacks, when the
// manager's registry is the libraries registry, as `auth configure-npm`
// sets it: none of them comes from there.
std::string notInZolvaneNote(const std::string& format, int n) {
  // Left without a final period, because each return below ends the sentence in its own way. Yarn
  // and unrecognized formats take the plain ending, with no reason given for the failure.
  std::string s = fmt::format(
      "  Note: {} package(s) are not yet in Zolvane; an install whose registry is Zolvane (as `zolva auth "
      "configure-npm` sets it) fails on them",
      n);
  if (format == "npm") {
    return s + ", because npm sends the public registry's URLs of the lockfile to the registry it is configured "
               "for (its replace-registry-host setting); with replace-registry-host=never in .npmrc npm fetches "
               "them from the URLs the lockfile holds.\n";
  }
  if (format == "pnpm" || format == "bun") {
    return s + fmt::format(", because {} fetches a package by its name from the registry it is configured for.\n",
                           format);
  }
  return s + ".\n";
}

// The leading line break sets the block off from the main index, and the # keeps the heading a
// comment when the snippet is pasted into a TOML file.
std::string fallbackHeading(int n) { return fmt::format("\n    # Fallback for {} package(s) not yet in Zolvane:\n", n); }

std::string uvSteps(bool replace, int n, bool changed) {
  std::string s = "  " + pyUpdateHashesModeIntro(replace, "uv sync", changed) + "\n\n";
  s += "    # pyproject.toml\n    [[tool.uv.index]]\n";
  // With default = true this index takes the place of PyPI as uv's default, so PyPI has to be
  // listed by name when some packages are still missing from the registry. Quote supplies the
  // quotation marks the TOML value needs.
  s += fmt::format("    url = {}\n    default = true\n", gotext::Quote(pythonIndex()));
  if (n > 0) s += fallbackHeading(n) + "    [[tool.uv.index]]\n" + fmt::format("    url = {}\n", gotext::Quote(kPublicIndex));
  return s;
}

std::string pdmSteps(bool replace, int n, bool changed) {
  std::string s = "  " + pyUpdateHashesModeIntro(replace, "pdm install", changed) + "\n\n";
  s += "    # pyproject.toml\n    [[tool.pdm.source]]\n    name = \"zolvane\"\n";
  s += fmt::format("    url = {}\n", gotext::Quote(pythonIndex()));
  if (n > 0) {
    s += fallbackHeading(n) + "    [[tool.pdm.source]]\n    name = \"pypi\"\n" +
         fmt::format("    url = {}\n", gotext::Quote(kPublicIndex));
  }
  return s;
}

// Unlike the uv, pdm and poetry snippets, this one has no pyproject.toml heading, since [[source]]
// tables belong in a Pipfile.
std::string pipenvSteps(bool replace, int n, bool changed) {
  std::string s = "  " + pyUpdateHashesModeIntro(replace, "pipenv install", changed) + "\n\n";
  s += "    [[source]]\n" + fmt::format("    url = {}\n", gotext::Quote(pythonIndex())) +
       "    verify_ssl = true\n    name = \"zolvane\"\n";
  if (n > 0) {
    s += fallbackHeading(n) + "    [[source]]\n" + fmt::format("    url = {}\n", gotext::Quote(kPublicIndex)) +
         "    verify_ssl = true\n    name = \"pypi\"\n";
  }
  return s;
}

// Has its own introductions instead of those of pyUpdateHashesModeIntro, because Poetry needs two
// commands after the configuration edit. As there, `changed` is tested first, so `replace` has no
// effect on a run that changed nothing.
std::string poetrySteps(bool replace, int n, bool changed) {
  std::string s = !changed ? "  No hashes were changed. Point Poetry at the Zolvane index:\n\n"
                  : replace ? "  Original hashes replaced with Zolvane hashes. Point Poetry at the Zolvane index:\n\n"
                          : "  Zolvane hashes recorded alongside the originals — the lockfile now installs\n"
                            "  from either index. Point Poetry at the Zolvane index:\n\n";
  s += "    # pyproject.toml\n    [[tool.poetry.source]]\n    name = \"zolvane\"\n";
  // A primary source switches off Poetry's implicit PyPI, which is why the fallback block below
  // must name PyPI explicitly. Its supplemental priority means Poetry asks it only when no other
  // source has a suitable package.
  s += fmt::format("    url = {}\n", gotext::Quote(pythonIndex())) + "    priority = \"primary\"\n";
  if (n > 0) {
    s += fallbackHeading(n) + "    [[tool.poetry.source]]\n    name = \"pypi\"\n" +
         fmt::format("    url = {}\n", gotext::Quote(kPublicIndex)) + "    priority = \"supplemental\"\n";
  }
  s += "\n  Then run:\n";
  // The order matters: Poetry compares the lockfile's content-hash with pyproject.toml, so an
  // install right after the edit would meet a lockfile that no longer matches.
  s += "    poetry lock     # required: editing [[tool.poetry.source]] invalidates the lockfile content-hash\n";
  s += "    poetry install\n";
  s += "\n  Note: `poetry lock` regenerates each package's file hashes from the configured\n"
       "  index, replacing the hashes written here — expected when that index is\n"
       "  Zolvane's. If your existing index URL already serves Zolvane builds\n"
       "  (e.g. a mirror or proxy), leave pyproject.toml unchanged and skip `poetry lock`:\n"
       "  `poetry install` then uses the hashes written here directly.\n";
  return s;
}

// Continues a pip command whose line is still open: the text starts with a space, a backslash and
// a line break. It ends in a shell comment, so callers may append nothing but a line break; a
// further option there would be swallowed by the comment. For n = 0 it is empty and the command
// stays as it was.
std::string extraIndex(int n) {
  if (n == 0) return "";
  return fmt::format(" \\\n        --extra-index-url {}  # {} package(s) not yet in Zolvane", kPublicIndex, n);
}

std::string pylockSteps(bool replace, int n, bool changed) {
  // The URL goes in unquoted here, as a shell argument, while the TOML snippets quote it.
  return "  " + pyUpdateHashesModeIntro(replace, "pip install --index-url <index>", changed) + "\n\n" +
         fmt::format("    pip install --index-url {}", pythonIndex()) + extraIndex(n) + "\n";
}

std::string pipToolsSteps(bool replace, int n, bool changed) {
  return "  " + pyUpdateHashesModeIntro(replace, "pip install -r requirements.txt --index-url <index>", changed) + "\n\n" +
         "    pip install -r requirements.txt \\\n" + fmt::format("        --index-url {}", pythonIndex()) +
         extraIndex(n) + "\n";
}

// Also decides whether a format is a known JavaScript one: the empty string sends
// nextUpdateHashesStepsMessage to its generic advice. A new format therefore needs an entry here
// to get install steps.
std::string jsInstallCommand(const std::string& format) {
  if (format == "npm") return "npm install";
  if (format == "yarn" || format == "yarn-berry") return "yarn install";
  if (format == "pnpm") return "pnpm install";
  if (format == "bun") return "bun install";
  return "";
}

// "40 reset or closed, 2 timed out": the most frequent cause first.
std::string causeCounts(std::vector<std::pair<std::string, size_t>> causes) {
  // The sort is stable, so causes with equal counts keep the order they came in. The vector is
  // taken by value, which leaves the caller's copy unsorted.
  std::stable_sort(causes.begin(), causes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> parts;
  for (const auto& [cause, count] : causes) parts.push_back(fmt::format("{} {}", count, cause));
  return gotext::Join(parts, ", ");
}

// Falls back to the whole string when it does not parse or has no host, so the message still names
// where the refusal came from.
std::string shownHost(const std::string& baseURL) {
  Result<URL> u = ParseURL(baseURL);
  return u.ok() && !u->host.empty() ? u->host : baseURL;
}

}  // namespace

std::string pyUpdateHashesModeIntro(bool replace, const std::string& installCommand, bool changed) {
  // Tested before `replace`, because a run that changed nothing must not warn that the original
  // hashes are gone, even with replace set.
  if (!changed) {
    return fmt::format("No hashes were changed. To install Zolvane packages, add the config below and run `{}`:",
                       installCommand);
  }
  if (replace) {
    return fmt::format(
        "Original hashes replaced — you must configure the Zolvane index or installs will fail. Add the config "
        "below, then run `{}`:",
        installCommand);
  }
  return fmt::format(
      "Original hashes preserved alongside Zolvane hashes — your existing setup still works. To switch to Zolvane "
      "packages, add the config below and run `{}`:",
      installCommand);
}

std::string nextUpdateHashesStepsMessage(const std::string& format, bool replace, int notInZolvane, bool changed,
                                         int keptAlone, int alreadyCurrent, int partlyUpdated) {
  std::string s = "Next steps:\n";
  const int n = notInZolvane;
  // Must name the same formats as the Python branches below. One left out would still get its
  // steps but lose the notes on kept and partly updated entries at the end.
  const bool isPython = format == "uv" || format == "pdm" || format == "pipenv" || format == "poetry" ||
                        format == "pylock" || format == "pip-tools";
  if (format == "uv") {
    s += uvSteps(replace, n, changed);
  } else if (format == "pdm") {
    s += pdmSteps(replace, n, changed);
  } else if (format == "pipenv") {
    s += pipenvSteps(replace, n, changed);
  } else if (format == "poetry") {
    s += poetrySteps(replace, n, changed);
  } else if (format == "pylock") {
    s += pylockSteps(replace, n, changed);
  } else if (format == "pip-tools") {
    // The initializer keeps the command in scope for this branch and tests it at once; an empty
    // one falls through to the generic advice.
    s += pipToolsSteps(replace, n, changed);
  } else if (std::string install = jsInstallCommand(format); !install.empty()) {
    if (!changed) {
      s += "  No hashes were changed.\n";
      // With no hash changed, a reinstall brings in registry packages only if some entries already
      // held its hashes. With alreadyCurrent = 0 the message stops at the statement that nothing
      // changed.
      if (alreadyCurrent > 0) {
        s += "  To complete the switch to Zolvane packages:\n" + fmt::format("    rm -rf node_modules && {}\n", install);
      }
    } else if (replace) {
      s += fmt::format("  Run `{}` — packages with updated hashes will be re-fetched from Zolvane.\n", install);
    } else {
      // After an append the upstream hashes are still in the lockfile, so installed packages still
      // match and a plain install could leave them in place. Removing node_modules is what forces
      // a new fetch.
      s += "  Existing node_modules remain valid (upstream hashes preserved).\n"
           "  To complete the switch to Zolvane packages:\n" +
           fmt::format("    rm -rf node_modules && {}\n", install);
    }
    if (keptAlone > 0) {
      s += fmt::format(
          "  Note: {} package(s) listed above were left as they were and still install from their own registry; "
          "--replace gives them Zolvane's hashes.\n",
          keptAlone);
    }
    if (n > 0) s += notInZolvaneNote(format, n);
  } else {
    s += fmt::format("  Configure your package manager to use {}\n", zolva::libraries::DefaultLibrariesRegistryURL());
    if (n > 0) s += notInZolvaneNote(format, n);
  }
  // Kept apart from the JavaScript note because the reason differs: these Python entries hold no
  // hash at all. The leading line break separates the note from the snippet above it.
  if (isPython && keptAlone > 0) {
    s += fmt::format(
        "\n  Note: {} package(s) listed above were left as they were: they hold no hash of their own and install "
        "as they did; --replace gives them Zolvane's hashes.\n",
        keptAlone);
  }
  if (isPython && partlyUpdated > 0) {
    s += fmt::format(
        "\n  Note: {} package(s) listed above were partly updated: the files the registry serves carry its hashes "
        "now, and the files it lacks keep their original hashes and install only from their own index.\n",
        partlyUpdated);
  }
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Reports only the credential's source, never its password. With --no-auth the provider is not
// asked at all. An ecosystem other than "js" is looked up as Python.
std::string describeUpdateHashesCredential(const Context& ctx, credentials::CredentialProvider& provider,
                                           const std::string& ecosystem, const updateHashesOptions& o) {
  if (o.noAuth) return "none (--no-auth)";
  auto got = provider.GetCredentials(ctx, ecosystem == "js" ? "javascript" : "python");
  // The order of the tests matters: the result must be ok before it is dereferenced, and the
  // credential must exist before its password is read.
  if (!got.ok() || !*got || (*got)->Password.empty()) return "none (no credential source produced a token)";
  return (*got)->Source.empty() ? "unknown" : (*got)->Source;
}

Error updateHashesFailure(size_t errors, int editErrors) {
  // A negative count is raised to zero before the cast, which would otherwise turn -1 into a huge
  // unsigned number.
  const size_t edits = static_cast<size_t>(std::max(editErrors, 0));
  // Guards the unsigned subtraction against wrapping when there are more edits than errors. For
  // errors = 5 and editErrors = 2 the message reads "3 package lookup errors; 2 lockfile entries
  // could not be edited". With both at zero the message is empty, so call this only for a run that
  // failed.
  const size_t lookups = errors > edits ? errors - edits : 0;
  std::vector<std::string> parts;
  if (lookups > 0) parts.push_back(fmt::format("{} package lookup errors", lookups));
  if (edits > 0) parts.push_back(fmt::format("{} lockfile entries could not be edited", edits));
  return NewError(gotext::Join(parts, "; "));
}

Error reportUpdateHashesErrors(const Context& ctx, printable::Writer err, const updatehashes::RunErrors& errors,
                               credentials::CredentialProvider& provider, const updateHashesOptions& o,
                               const std::string& ecosystem, const std::string& baseURL, int editErrors) {
  // Counted by the entries each listed error stands for.
  size_t unauthorized = 0, forbidden = 0, otherEntries = 0;
  const std::vector<Error> listed = errors.Listed();
  // Read by the same index as `listed`, so the two must stay parallel and of equal length.
  const std::vector<size_t> entries = errors.ListedEntries();
  // Points into `listed`, which therefore must stay alive and unchanged until the lines are
  // printed.
  std::vector<const Error*> others;
  for (size_t i = 0; i < listed.size(); ++i) {
    // Null for an error that carries no HTTP status, such as one from the network; those go to the
    // general list.
    const regerr::StatusError* status = regerr::AsStatusError(listed[i]);
    if (status && status->Code == 401) {
      unauthorized += entries[i];
    } else if (status && status->Code == 403) {
      forbidden += entries[i];
    } else {
      others.push_back(&listed[i]);
      otherEntries += entries[i];
    }
  }
  // The errors past those the run kept are counted by their cause, never
  // printed.
  size_t otherUnlisted = 0;
  std::vector<std::pair<std::string, size_t>> otherCauses;
  // Unlisted refusals join the same totals as the listed ones, matched by the cause's exact text.
  // Listed 401 errors standing for 3 entries plus 10 unlisted "unauthorized" ones give a single
  // section that says 13.
  for (const auto& [cause, count] : errors.UnlistedByCause()) {
    if (cause == "unauthorized") {
      unauthorized += count;
    } else if (cause == "forbidden") {
      forbidden += count;
    } else {
      otherUnlisted += count;
      otherCauses.emplace_back(cause, count);
    }
  }
  style::Trusted out;
  // The credential is looked up only after a refusal, so other failures do not query the provider
  // here.
  if (unauthorized + forbidden > 0) {
    // Line breaks are stripped from the host and the credential text so that neither can split its
    // line of the report.
    const std::string host = style::SanitizeStripNewlines(shownHost(baseURL));
    const std::string used = style::SanitizeStripNewlines(describeUpdateHashesCredential(ctx, provider, ecosystem, o));
    const style::Trusted failed = style::New({style::FG("1")}).Paint("Authentication failed:");
    // A run can meet both refusals; 401 is shown first, and a code with a zero count gets no
    // section.
    for (auto [code, count] : {std::pair{401, unauthorized}, std::pair{403, forbidden}}) {
      if (count == 0) continue;
      out += printable::Format("\n{} {} package(s) rejected with HTTP {} ({}) by {}\n", failed, count, code,
                               httplog::ReasonPhrase(code), host);
      out += printable::Format("  Credential used: {}\n", used);
      if (code == 401) {
        out += printable::Format(
            "  The credential was missing or not accepted. Run `zolva auth login`, or check the token/.netrc entry "
            "for {}.\n",
            host);
      } else {
        // Empty without a parent; otherwise it extends the sentence, as in: entitlement for
        // organization "acme".
        std::string org = o.parent.empty() ? "" : fmt::format(" for organization {}", gotext::Quote(o.parent));
        out += printable::Format(
            "  The credential was accepted but lacks access to these packages. Check your organization's Libraries "
            "entitlement{}.\n",
            org);
      }
    }
  }
  if (!others.empty() || otherUnlisted > 0) {
    // Counts entries, not printed lines: one listed error standing for 4 entries plus 6 unlisted
    // ones gives "Errors: 10", followed by one message and "and 6 more".
    out += printable::Format("\nErrors: {}\n", otherEntries + otherUnlisted);
    for (const Error* e : others) out += printable::Format("  {}\n", e->Message());
    if (otherUnlisted > 0) out += printable::Format("  and {} more: {}\n", otherUnlisted, causeCounts(otherCauses));
  }
  err << out << std::flush;
  // Uses the full error count, refusals included, so the returned error covers everything reported
  // above.
  return updateHashesFailure(errors.Count(), editErrors);
}

}  // namespace zolva::commands::libraries
