/*
 * Splits chart arguments into group path, chart name and tag, picks the catalog a chart name
 * belongs to, and extends an audience with a registry host. The functions keep no state between
 * calls.
 */
#include "images/helm/chartargs.h"

#include "base/gotext.h"
#include "base/url.h"
#include "oci/reference.h"

namespace zolva::helm {

namespace {

Error digestRefused(std::string_view arg) {
  return Errorf("chart reference {} must include a tag; digests have no history", gotext::Quote(arg));
}

}  // namespace

Result<HistoryArg> ParseHelmHistoryArg(std::string_view arg, const std::string& parent) {
  const oci::ReferenceParts written = oci::SplitReference(arg);
  // A tag holds no "/": one after a ":" makes the ":" a registry port, so
  // the argument is a full reference ("localhost:5000/org/chart:1").
  if (written.name.find('/') == std::string_view::npos) {
    if (written.name.empty()) return Errorf("chart name cannot be empty");
    if (written.hasDigest) return digestRefused(arg);
    // Without tag or digest the whole argument is the chart name: "app" under parent "org" gives
    // group "org", chart "app" and noTag set.
    if (!written.hasTag) return HistoryArg{parent, std::string(arg), "", true};
    return HistoryArg{parent, std::string(written.name), std::string(written.tag), false};
  }
  Result<oci::Reference> ref = oci::ParseReference(arg);
  if (!ref.ok()) return Wrap(ref.error(), "invalid chart reference");
  if (ref->IsDigest()) return digestRefused(arg);
  // parent plays no part here: "localhost:5000/org/team/app:1" gives group "org/team", chart "app"
  // and tag "1".
  std::vector<std::string> parts = gotext::Split(ref->Context().path, "/");
  if (parts.size() < 2) {
    return Errorf("chart reference {} must be of the form <registry>/<org>/.../<chart>[:tag]", gotext::Quote(arg));
  }
  HistoryArg out;
  out.chart = parts.back();
  parts.pop_back();
  out.groupPath = gotext::Join(parts, "/");
  // The written form decides whether a tag was given, so a tag filled in by parsing is not
  // mistaken for the user's.
  if (written.hasTag) out.tag = ref->Tag();
  out.noTag = !written.hasTag;
  return out;
}

CatalogChart CatalogChartFor(std::string_view arg) {
  if (gotext::HasPrefix(arg, kTessorinChartsPrefix)) {
    return {ChartCatalog::kTessorin, std::string(arg.substr(kTessorinChartsPrefix.size()))};
  }
  return {ChartCatalog::kCommunity, std::string(arg)};
}

std::string AddChartAudience(const std::string& audience, const std::string& registry) {
  // A registry that does not parse as a URL with a host is itself taken as the host.
  std::string host = registry;
  if (Result<URL> u = ParseURL(registry); u.ok() && !u->host.empty()) host = u->host;
  if (host.empty() || audience.find(host) != std::string::npos) return audience;
  return audience + "," + host;
}

}  // namespace zolva::helm
