// Which packages an index's files may be given, and the read-back that every
// rewrite passes before it is written.
#include <map>

#include "base/gotext.h"
#include "base/tally.h"
#include "base/url.h"
#include "libraries/pylockfile/model.h"
#include "libraries/pylockfile/pip_tools.h"
#include "libraries/pylockfile/pipenv.h"
#include "libraries/pylockfile/poetry.h"
#include "libraries/pylockfile/pylock.h"
#include "libraries/pylockfile/uv.h"

namespace zolva::pylockfile {

namespace {

// The hosts that serve PyPI: its pages under their name and under the older
// one that older pipenv and pip wrote (the same index, still served), and
// the host its files are served from.
constexpr std::string_view kPyPIHosts[] = {"pypi.org", "pypi.python.org", "files.pythonhosted.org"};
constexpr std::string_view kPyPIKey = "pypi.org";

// The host and port of a web URL in lower case, the default port left out;
// empty for anything else.
std::string webHost(std::string_view raw) {
  ::zolva::Result<URL> u = ParseURL(raw);
  if (!u.ok() || u->host.empty() || (u->scheme != "https" && u->scheme != "http")) return "";
  return u->HostKey();
}

// The index a URL names: its web host, every host of PyPI as one.
std::string indexKey(std::string_view raw) {
  std::string host = webHost(raw);
  for (std::string_view pypi : kPyPIHosts)
    if (host == pypi) return std::string(kPyPIKey);
  return host;
}

bool sameFiles(const std::vector<PyFile>& a, const std::vector<PyFile>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].Filename != b[i].Filename || a[i].Hash != b[i].Hash || a[i].URL != b[i].URL) return false;
  return true;
}

}  // namespace

bool PySource::IsWebURL(std::string_view location) {
  const std::string lower = gotext::ToLower(location);
  return gotext::HasPrefix(lower, "https://") || gotext::HasPrefix(lower, "http://");
}

IndexSources::IndexSources() { hosts_.emplace(kPyPIKey); }

void IndexSources::AllowIndex(std::string_view indexURL) {
  if (std::string host = indexKey(indexURL); !host.empty()) hosts_.insert(std::move(host));
}

void IndexSources::AllowLeadingIndex(const std::vector<PyPackage>& packages) {
  std::map<std::string, size_t> counts;  // "" stands for the default index
  for (const PyPackage& p : packages) {
    if (p.Source.kind == PySource::Kind::kDefaultIndex) {
      ++counts[""];
    } else if (p.Source.kind == PySource::Kind::kIndex) {
      if (std::string host = indexKey(p.Source.Location); !host.empty()) ++counts[host];
    }
  }
  if (std::string leader = StrictLeader(counts); !leader.empty()) hosts_.insert(leader);
}

std::string IndexSources::Refusal(const PySource& source) const {
  switch (source.kind) {
    case PySource::Kind::kDefaultIndex: return "";
    case PySource::Kind::kVCS: return "VCS requirement";
    case PySource::Kind::kPath: return "local path requirement";
    case PySource::Kind::kURL: return "direct URL requirement";
    case PySource::Kind::kIndex: break;
  }
  const std::string host = indexKey(source.Location);
  if (host.empty()) return fmt::format("another index ({})", source.Location);
  if (hosts_.count(host) == 0) return fmt::format("another index ({})", host);
  return "";
}

Result<std::unique_ptr<Handler>> NewHandler(std::string_view format) {
  if (format == "pip-tools") return std::unique_ptr<Handler>(new PipToolsHandler());
  if (format == "pipenv") return std::unique_ptr<Handler>(new PipenvHandler());
  if (format == "poetry") return std::unique_ptr<Handler>(new PoetryHandler());
  if (format == "pdm") return std::unique_ptr<Handler>(new PdmHandler());
  if (format == "uv") return std::unique_ptr<Handler>(new UvHandler());
  if (format == "pylock") return std::unique_ptr<Handler>(new PylockHandler());
  return Errorf("unknown Python lockfile format {}", gotext::Quote(format));
}

Result<std::vector<PyPackage>> ReadsBack(const Handler& before, std::string_view rewritten,
                                         const std::set<std::pair<std::string, std::string>>& edited) {
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<Handler> reader, NewHandler(before.Format()));
  ZOLVA_RETURN_IF_ERROR(reader->Parse(rewritten));
  const std::vector<PyPackage> want = before.Packages();
  std::vector<PyPackage> got = reader->Packages();
  if (want.size() != got.size()) {
    return Errorf("it lists {} packages, not {}", got.size(), want.size());
  }
  for (size_t i = 0; i < want.size(); ++i) {
    const PyPackage& w = want[i];
    const PyPackage& g = got[i];
    if (NormalizePyPIName(w.Name) != NormalizePyPIName(g.Name) || w.Version != g.Version) {
      return Errorf("package #{} reads as {}=={}, not {}=={}", i + 1, g.Name, g.Version, w.Name, w.Version);
    }
    if (edited.count({NormalizePyPIName(w.Name), w.Version})) continue;
    if (!sameFiles(w.Files, g.Files) || w.Source.kind != g.Source.kind || w.Source.Location != g.Source.Location) {
      return Errorf("{}=={} changed although it was not updated", w.Name, w.Version);
    }
  }
  return got;
}

}  // namespace zolva::pylockfile
