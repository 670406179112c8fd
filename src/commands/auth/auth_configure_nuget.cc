// `auth configure nuget`: the working folder's NuGet config gets the
// "zolvane" source and its credentials, every other byte kept, and the user
// hears whether a restore would really reach the feed.
#include <fmt/format.h>

#include "base/credfile.h"
#include "base/gorune.h"
#include "base/gotext.h"
#include "base/rfc3339.h"
#include "commands/auth/auth_family.h"
#include "frame/interactive.h"
#include "base/sanitize.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "libraries/nuget/config.h"
#include "libraries/nuget/merge.h"
#include "libraries/nuget/xml_reader.h"
#include "cmdkit/pulltoken/pulltoken.h"

namespace zolva::commands::authfamily {

namespace {

// A new config: only our feed, inherited sources and disablings cleared.
constexpr char kNewConfig[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>\n  <packageSources>\n    <clear />\n  "
    "</packageSources>\n  <disabledPackageSources>\n    <clear />\n  </disabledPackageSources>\n</configuration>\n";

// The feed address both credential modes write; a failure to find the host is passed up, so
// callers stop before they touch the config.
Result<std::string> dotnetFeedURL() {
  ZOLVA_ASSIGN_OR_RETURN(std::string host, libraries::librariesRegistryHost("dotnet"));
  return "https://" + host + "/dotnet/v3/index.json";
}

// The merged text, credentials included, with what is known about it so far. The report's effect
// and Defeats are filled in later, by writeNuGetConfig.
struct preparedConfig {
  std::string doc;
  nuget::MergeReport report;
};

// The merged config and its report, nothing written yet.
Result<preparedConfig> prepareNuGetConfig(const std::string& feed, const std::string& user,
                                          const std::string& password) {
  // The path is used even when no file was found: it then names the config to create.
  ZOLVA_ASSIGN_OR_RETURN(nuget::ConfigFile file, nuget::ConfigPath("."));
  std::string doc = kNewConfig;
  if (file.found) {
    ZOLVA_ASSIGN_OR_RETURN(std::string existing, nuget::ReadConfig(file.path));
    // A blank file takes the new config, behind the byte-order mark it had.
    const size_t mark = gorune::ByteOrderMarkLength(existing);
    // With a UTF-8 mark of 3 bytes followed by spaces and a newline, mark is 3 and the trimmed
    // rest is empty, so the new config is written after those 3 bytes. Any other text is kept
    // whole, mark included, as the base of the merge.
    if (!gotext::TrimSpace(std::string_view(existing).substr(mark)).empty()) doc = std::move(existing);
    else doc = existing.substr(0, mark) + kNewConfig;
  }
  // A fresh config takes the same route as an existing one: kNewConfig holds no source of its own
  // until the merge adds the feed and its credentials.
  ZOLVA_ASSIGN_OR_RETURN(nuget::Merged merged, nuget::Merge(doc, feed, user, password));
  preparedConfig p{std::move(merged.doc), std::move(merged.report)};
  // Merge is given text, not a file, so the path and whether the file is new are added here.
  p.report.Path = file.path;
  p.report.Created = !file.found;
  return p;
}

// Prepares the config again from the file on disk, inspects the result and writes it. The checks
// come before the write, so an error in one of them leaves the old file as it was.
Result<nuget::MergeReport> writeNuGetConfig(const std::string& feed, const std::string& user,
                                            const std::string& password) {
  ZOLVA_ASSIGN_OR_RETURN(preparedConfig p, prepareNuGetConfig(feed, user, password));
  ZOLVA_ASSIGN_OR_RETURN(p.report.effect, nuget::EffectOf(p.doc));
  // Skipped for a created config, whose `<clear />` elements already drop the inherited sources
  // and disablings that other configs in the chain could bring.
  if (!p.report.Created) {
    ZOLVA_ASSIGN_OR_RETURN(p.report.Defeats, nuget::ChainDefeats("."));
  }
  ZOLVA_RETURN_IF_ERROR(credfile::Write(p.report.Path, p.doc, files::Confinement::OfNamed(p.report.Path)));
  return p.report;
}

// Tells what was done to the file, then what could keep a restore from the feed. Names and
// findings taken from config files have newlines stripped, so that such text cannot start a line
// of its own in the output.
void reportNuGetConfig(const Context& ctx, Impl& impl, const nuget::MergeReport& r) {
  using style::SanitizeStripNewlines;
  if (r.Created) {
    impl.Infof("Wrote {}\n", r.Path);
    impl.Info(
        "It names the Zolvane feed as the only source and clears inherited source settings, so no parent or "
        "user-level config can add to or disable it here.\n");
  } else if (r.Updated) {
    impl.Infof("Updated the {} package source in {}\n", gotext::Quote(nuget::kSourceKey), r.Path);
  } else {
    impl.Infof("Added the {} package source to {}\n", gotext::Quote(nuget::kSourceKey), r.Path);
  }
  // A created file has no earlier settings to speak of.
  if (!r.Created && !r.Kept.empty())
    impl.Infof("Kept existing settings: {}\n", SanitizeStripNewlines(gotext::Join(r.Kept, ", ")));
  for (const std::string& problem : r.effect.Problems) impl.Warnf("{}\n", SanitizeStripNewlines(problem));
  for (const nuget::ChainFinding& f : r.Defeats)
    impl.Warnf("{} {}.\n", SanitizeStripNewlines(f.Path), SanitizeStripNewlines(f.Reason));
  // Left out when the feed is not effective: the warning about other sources presumes that a
  // restore reaches the Zolvane feed at all.
  if (r.effect.Effective && !r.effect.OtherSources.empty()) {
    impl.Infof("Other sources in this file a restore will also query: {}\n",
               SanitizeStripNewlines(gotext::Join(r.effect.OtherSources, ", ")));
    impl.Warnf("The Zolvane feed is not the only source, so a restore may still resolve elsewhere.\n");
  }
  // Asked last, once the file exists with a credential in it that should not be committed.
  warnIfGitTracked(ctx, impl, r.Path);
}

}  // namespace

// Checks the config with a trial merge, creates the pull token, prints it and writes it into the
// config. The order keeps predictable failures ahead of the remote call that creates an identity.
Status nugetPullToken(Interactive& in, const Context& ctx, ConfigureRegistryOptions& o) {
  pulltoken::PullTokenOptions options;
  options.Name = o.Name;
  options.TTL = o.TTL;
  options.Parent = o.Parent;
  options.Role = "libraries.dotnet.pull";
  ZOLVA_ASSIGN_OR_RETURN(std::string feed, dotnetFeedURL());
  // A config we would refuse (a link, too large, not XML) costs no identity.
  {
    // Empty credentials will do, as the merged text is thrown away and only the error counts.
    // writeNuGetConfig reads the file afresh later, so it can still fail if the file changes in
    // between.
    Result<preparedConfig> trial = prepareNuGetConfig(feed, "", "");
    if (!trial.ok()) return trial.error();
  }
  ZOLVA_ASSIGN_OR_RETURN(pulltoken::PullToken token, pulltoken::createPullToken(ctx, in, options));
  int64_t expiry = ExpiryAfter(o.TTL);
  // Printed before the config is written: should the write fail, the user still has the
  // credentials of the identity that now exists.
  in.Infof(
      "\nTo use this pull token in another environment, supply the following for Basic authorization to "
      "{}:\n\n    Username: {}\n    Password: {}\n\n",
      feed, token.IdentityID, token.Token);
  ZOLVA_ASSIGN_OR_RETURN(nuget::MergeReport report, writeNuGetConfig(feed, token.IdentityID, token.Token));
  in.Infof("Configured NuGet for Zolvane Libraries for .NET (expires {}).\n", rfc3339::FormatLocal(expiry));
  reportNuGetConfig(ctx, in, report);
  return OkStatus();
}

// The session variant: the token is fetched first, so a failed sign-in leaves the config
// untouched. The feed takes it as the password, with `_token` as the fixed user name.
Status nugetSessionToken(cli::Command& c, ConfigureRegistryOptions& o) {
  ZOLVA_ASSIGN_OR_RETURN(std::string token, librariesSessionToken(c, o));
  ZOLVA_ASSIGN_OR_RETURN(std::string feed, dotnetFeedURL());
  ZOLVA_ASSIGN_OR_RETURN(nuget::MergeReport report, writeNuGetConfig(feed, "_token", token));
  Impl impl = NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
  impl.Info("Configured NuGet for Zolvane Libraries for .NET.\n");
  reportNuGetConfig(c.GetContext(), impl, report);
  return OkStatus();
}

}  // namespace zolva::commands::authfamily
