// zolva images discover: the images a project uses (or the references
// given), each with the platform's replacement, whether the organization
// can pull it today, or what to do instead.
#include <algorithm>

#include "base/gotext.h"
#include "cli/command.h"
#include "commands/images/images.h"
#include "commands/images/images_discover.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "frame/config.h"
#include "frame/interactive.h"
#include "frame/json_array_printer.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/reference_shown.h"
#include "base/sanitize.h"
#include "frame/spinnerctx.h"
#include "frame/zolverr.h"
#include "images/discover/scan.h"
#include "oci/reference.h"
#include "platform/facade/facade.h"
#include "ui/program.h"

namespace zolva::commands::images {

namespace facade = platform::facade;

namespace {

// Resolves image references against an organization's catalog and reports a replacement for each
// one. The references come either from the flags or from a directory scan, pass through one
// resolver, and leave as JSON objects written one by one or as text rows rendered together at the
// end. One shared state object ties the command's callbacks together: the flags write into it,
// args checks it and records whether --all-candidates was given, pre_run builds the clients, and
// run picks the organization before it resolves anything. That order matters, because run reads
// both the recorded flag and the clients.
constexpr char kImageLabel[] = "--image";
constexpr char kAllCandidatesLabel[] = "--all-candidates";

constexpr char kLong[] = R"(Find Zolvane replacements for the images your project uses.

Reads every image reference under DIR (default: the current directory) and reports, for each upstream image, whether Zolvane publishes a hardened replacement and whether your organization can pull it today.

Repeatable --image flags resolve references directly and skip the directory scan.

Private-registry references are supported. An exact catalog alias is preferred; otherwise repository suffixes are tried from most to least specific, so a private reference ending in cache/dotnet/sdk keeps dotnet/sdk, and a reference ending in nginx can still suggest Zolvane's nginx. Namesake matching identifies a catalog offering, not identical image contents.

Both what is built and what is run are covered: Dockerfile FROM instructions, Kubernetes manifests, Compose files, Helm values, Terraform, shell scripts and Makefiles.

Helm values are read as written, not rendered: an image assembled from registry, repository, tag and digest keys is resolved, including a chart-wide imageRegistry or imageNamespace and an empty tag standing for the chart's appVersion. References computed inside templates are out of reach.

Tag policy: a digest-pinned reference comes back digest-pinned; a maintained tag is kept; a variant or older patch resolves to the same version without the source image's variant suffix when possible; an untagged reference becomes explicit latest; an unmaintained version moves to the newest concrete stable version on the same minor line, then the newest in the same major, never to an older line, with symbolic latest as the fallback when the major is not maintained. An image not yet entitled is named with a tag because its digest cannot be resolved before it is in the catalog.

Up to three candidates are shown per reference; --all-candidates with one reference shows every matching variant and all its maintained tags. FIPS variants rank first by default and --fips=false ranks standard variants first; both stay visible.

Every reference is listed with what you can do: pull the replacement today, ask for entitlement, nothing (already on Zolvane), or nothing to move to.)";

constexpr char kExample[] = R"(zolva images discover
zolva images discover ./services
zolva images discover --parent my-org
zolva images discover --image nginx:1.29
zolva images discover --all-candidates nginx:1.29
zolva images discover --image nginx:1.29 --fips=false
zolva images discover -o json)";

struct imagesDiscoverImpl {
  // Null until pre_run builds it. resolveScope, run and render dereference it without a check, so
  // they can be called only after that.
  std::unique_ptr<Interactive> impl;
  bool preferFIPS = true;
  std::string allCandidatesImage;
  std::vector<std::string> images;
  options::GroupOption group{.Optional = true};
  std::function<bool()> canPrompt;  // unset: the terminal test
  int termWidth = 0;                // 0: the terminal's

  // The direct references and their label; none without the flags.
  std::pair<std::vector<std::string>, std::string> directImageRefs() const {
    // The order of these tests would let --image win, but args refuses the two flags together, so
    // at most one applies. An empty label tells the caller to scan a directory instead.
    if (!images.empty()) return {images, kImageLabel};
    if (!allCandidatesGiven) return {{}, ""};
    return {{allCandidatesImage}, kAllCandidatesLabel};
  }
  // Taken from whether the flag was set, not from its text. An explicit empty value therefore
  // still counts as a direct reference and is reported as empty, where testing the string would
  // silently scan the directory.
  bool allCandidatesGiven = false;

  // Returns the id and name of the organization whose entitlements are checked. An explicit
  // --parent is validated first; without it a sole organization is taken as is, several lead to a
  // prompt, and without a terminal several are an error that lists the choices.
  Result<std::pair<std::string, std::string>> resolveScope(cli::Command& cmd) {
    const Context& ctx = cmd.GetContext();
    impl->Group().SetShowOrgsOnly(true);
    if (!group.Parent.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(facade::Group g, impl->Group().Validate(ctx, group.Parent));
      // A slash in the id marks a folder below an organization: "abc" passes and "abc/def" is
      // refused.
      if (g.ID.find('/') != std::string::npos)
        return Errorf("--parent must name an organization, got folder {}", gotext::Quote(g.Name));
      return std::make_pair(g.ID, g.Name);
    }
    facade::GroupListOptions roots;
    roots.UIDP = facade::UIDPFilter{.InRoot = true};
    Result<std::vector<facade::Group>> orgs = impl->Clients->ListGroups(ctx, &roots);
    if (!orgs.ok()) return zolverr::Proto(orgs.error());
    if (orgs->empty()) return NewError("no organizations found for this identity");
    // With one organization there is nothing to ask, so the command also works without a terminal
    // and without --parent.
    if (orgs->size() == 1) return std::make_pair(orgs->front().ID, orgs->front().Name);
    bool prompt = canPrompt ? canPrompt() : ui::IsInteractive();
    if (!prompt) {
      std::vector<std::string> names;
      for (const facade::Group& g : *orgs) names.push_back(g.Name);
      // Sorting keeps the error text the same whatever order the server lists the organizations
      // in.
      std::sort(names.begin(), names.end());
      std::string joined;
      for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
      return Errorf("this identity has access to {} organizations ({}); pass --parent to choose one", orgs->size(),
                    joined);
    }
    ZOLVA_ASSIGN_OR_RETURN(facade::Group g,
                           impl->Group().SelectFrom(*orgs, "Which organization's entitlements should be checked?"));
    return std::make_pair(g.ID, g.Name);
  }

  // Collects the references, resolves them in position order and prints the result. The spinner
  // has to be stopped before anything is written, which is why each early return and each callback
  // deals with it first.
  Status run(const Context& ctx, const std::string& dir, const std::string& uidp, const std::string& name) {
    spinnerctx::StopFunc stop = spinnerctx::Start(ctx);
    discover::RefList refs;
    int files = 0;
    auto [values, label] = directImageRefs();
    if (!label.empty()) {
      Result<std::vector<discover::Ref>> direct = directImageRefsFrom(values, label);
      if (!direct.ok()) {
        stop();
        return direct.error();
      }
      refs = discover::RefList(*direct);
    } else {
      Result<discover::ScanResult> scan = scanDir(dir);
      if (!scan.ok()) {
        stop();
        return scan.error();
      }
      refs = std::move(scan->Refs);
      files = scan->Files;
      // The spinner ends here so that the warnings below start on a clean line. Later steps call
      // stop again on this path, so it has to accept repeated calls.
      stop();
      for (const Error& p : scan->Problems) impl->Warnf("Warning: skipped {}\n", style::SanitizeStripNewlines(p.Message()));
    }
    if (refs.empty()) {
      stop();
      // Finding nothing is a success. The file count separates a directory whose files held no
      // usable reference from one with no files to read.
      if (files > 0) {
        impl->Infof("No resolvable upstream image references found in {} file(s) under {}.\n", files, dir);
      } else {
        impl->Infof("No Dockerfiles, manifests or scripts found under {}.\n", dir);
      }
      return OkStatus();
    }
    // The rows come out by file and line, each printed (or, for the text
    // layouts, which measure every row, kept) as it is resolved.
    refs.SortByPosition();
    discover::Options o;
    // This is the limit of three that the help text promises for each reference.
    o.Limit = 3;
    o.AllCandidates = allCandidatesGiven;
    o.PreferFIPS = preferFIPS;
    o.Registry = registryHost();
    bool json = impl->OutputFormat == "json";
    JSONArrayPrinter printer(*impl);
    std::vector<finding> rows;
    bool stopped = false;
    // Runs while references are still being resolved, so it stops the spinner before writing and
    // sets the flag that keeps the next finding from stopping it again.
    auto warn = [&](const Error& w) {
      stop();
      stopped = true;
      impl->Warnf("Warning: {}\n", style::SanitizeStripNewlines(w.Message()));
    };
    // Takes one finding at a time. The first to arrive ends the spinner, because with JSON the
    // output starts right here; text rows are only collected.
    auto each = [&](discover::Finding f) -> Status {
      if (!stopped) {
        stop();
        stopped = true;
      }
      ZOLVA_ASSIGN_OR_RETURN(finding row, outputFinding(ctx, std::move(f)));
      if (json) return printer.Add(findingJSON(row));
      rows.push_back(std::move(row));
      return OkStatus();
    };
    Status resolved = discover::NewResolver(discover::FacadeClient(impl->Clients))
                          .ResolveEach(ctx, refs, {uidp, name}, o, warn, each);
    // Covers a run in which neither callback was called and the spinner is still turning.
    stop();
    // Returning before render means that a failed resolve prints no partial table: the rows
    // gathered so far are dropped.
    if (!resolved.ok()) return resolved;
    if (json) return printer.Close();
    return render(rows);
  }

  Result<discover::ScanResult> scanDir(const std::string& dir) {
    ZOLVA_ASSIGN_OR_RETURN(::zolva::images::tree::Tree tree, ::zolva::images::tree::Tree::Open(dir));
    return discover::Scan(tree);
  }

  // The text layouts over rows already sorted.
  Status render(const std::vector<finding>& rows) {
    // A flag's label stands in the File field of a direct reference, so the label is how direct
    // rows are recognised here. The layouts then leave out the File column, which would only
    // repeat the flag.
    bool direct = std::all_of(rows.begin(), rows.end(), [](const finding& f) {
      return f.match.From.File == kImageLabel || f.match.From.File == kAllCandidatesLabel;
    });
    return renderDiscoverText(rows, {impl->Out, termWidth != 0 ? termWidth : impl->TermWidth(), direct,
                                     allCandidatesGiven});
  }

  // Trims, checks and wraps the flag values as references. args calls it only for its error, and
  // run calls it again for the result. The first bad value ends the whole list.
  static Result<std::vector<discover::Ref>> directImageRefsFrom(const std::vector<std::string>& values,
                                                                const std::string& label) {
    std::vector<discover::Ref> out;
    for (const std::string& v : values) {
      std::string t = v;
      // For a blank value the search returns npos, so this erase empties the string; the next
      // search also returns npos, which plus one wraps to 0 and erases nothing more. " nginx:1.29
      // " becomes "nginx:1.29".
      t.erase(0, t.find_first_not_of(" \t\r\n\v\f"));
      t.erase(t.find_last_not_of(" \t\r\n\v\f") + 1);
      if (t.empty()) return Errorf("{} cannot be empty", label);
      if (v.find("://") != std::string::npos)
        return Errorf("invalid {} {}: URI schemes are not supported", label, gotext::Quote(v));
      // Parsing only validates. The trimmed text itself is kept as the image, so the output shows
      // the reference as the user wrote it.
      Result<oci::Reference> parsed = oci::ParseReference(t);
      if (!parsed.ok()) return WrapText(parsed.error(), fmt::format("invalid {} {}: {}", label, gotext::Quote(v), parsed.error().Message()));
      discover::Ref r;
      r.Image = t;
      r.File = label;
      out.push_back(std::move(r));
    }
    return out;
  }

  // Flattens a finding into a display row. It fails only when LookupFailure returns an error in
  // place of words for the unread group.
  static Result<finding> outputFinding(const Context& ctx, discover::Finding f) {
    finding row;
    row.match.From = std::move(f.From);
    // The starting answer. An outcome that no branch below handles keeps it, and so does a
    // candidates outcome whose list is empty.
    row.match.Status = suggest::kStatusNoMatch;
    if (f.Outcome == discover::kOutcomeCandidates && !f.Candidates.empty()) {
      const discover::Candidate& first = f.Candidates.front();
      // This replaces the whole match, From included, so the file and image shown for the row are
      // the ones the candidate carries. The fields are copied out before the list is moved into
      // the row.
      row.match = first.match;
      row.Suggestion = first.Suggestion;
      row.Note = first.Note;
      row.Ready = first.Ready;
      row.Candidates = std::move(f.Candidates);
    } else if (f.Outcome == discover::kOutcomeTagNotReady && f.Blocking) {
      // The tag is not ready, so the row takes the blocking match and its note but gets no
      // suggestion, and Ready stays false.
      row.match = std::move(*f.Blocking);
      row.Note = std::move(f.Note);
      if (f.UnreadPath) {
        row.UnreadGroup = f.UnreadPath->ID;
        ZOLVA_ASSIGN_OR_RETURN(row.GroupLookupError, LookupFailure(ctx, f.UnreadPath->Why));
      }
    } else if (f.Outcome == discover::kOutcomeAlreadyZolvane) {
      row.match.Status = suggest::kStatusAlreadyZolvane;
    }
    return row;
  }
};

}  // namespace

// Empty optional members are left out, while "ready" is written every time. The group and the
// reason it could not be read appear together or not at all.
JSONValue findingJSON(const finding& f) {
  JSONValue j = discover::MatchJSON(f.match);
  if (!f.Suggestion.empty()) j["suggestion"] = f.Suggestion;
  if (!f.Note.empty()) j["note"] = f.Note;
  if (!f.UnreadGroup.empty()) {
    j["group"] = f.UnreadGroup;
    j["group_lookup_error"] = f.GroupLookupError;
  }
  j["ready"] = f.Ready;
  if (!f.Candidates.empty()) j["candidates"] = discover::CandidatesJSON(f.Candidates);
  return j;
}

std::unique_ptr<cli::Command> ImagesDiscover() {
  // The flags store into this object and the callbacks run after this function has returned, so
  // each callback holds a share of it to keep it alive.
  auto s = std::make_shared<imagesDiscoverImpl>();
  auto cmd = std::make_unique<cli::Command>("discover [DIR]", "Find Zolvane replacements for the images your project uses.");
  cmd->long_help = kLong;
  cmd->example = kExample;
  cmd->silence_errors = true;
  cmd->silence_usage = true;
  cmd->disable_flags_in_use_line = true;
  cmd->args = [s](cli::Command& c, const cli::Args& args) -> Status {
    if (args.size() > 1) return Errorf("accepts at most {} arg(s), received {}", 1, args.size());
    // Has to come before directImageRefs is called, which reads this field to decide between the
    // flag and a scan.
    s->allCandidatesGiven = c.Flags().Changed("all-candidates");
    bool direct = !s->images.empty() || s->allCandidatesGiven;
    if (!args.empty() && direct) return NewError("DIR cannot be used with --image or --all-candidates");
    if (!s->images.empty() && s->allCandidatesGiven)
      return NewError("--image and --all-candidates cannot be used together");
    auto [values, label] = s->directImageRefs();
    // The parsed list is dropped; the call is here so that a malformed reference fails during
    // argument checking, before pre_run sets up the clients.
    if (!label.empty()) ZOLVA_RETURN_IF_ERROR(imagesDiscoverImpl::directImageRefsFrom(values, label));
    return OkStatus();
  };
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    s->impl = std::make_unique<Interactive>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    // The empty format stands for the text layouts, which are chosen later by width.
    s->impl->setFormats({"", "json"});
    s->impl->InitClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    s->impl->normalizeOutputFormat();
    s->group.Complete(c);
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args& args) -> Status {
    std::string dir = args.empty() ? "." : args[0];
    ZOLVA_ASSIGN_OR_RETURN(auto scope, s->resolveScope(c));
    return s->run(c.GetContext(), dir, scope.first, scope.second);
  };
  s->group.AddFlags(*cmd, "Name or UIDP of the organization whose entitlements to check.");
  cmd->LocalFlags().BoolVar(&s->preferFIPS, "fips", "", true,
                            "Prefer FIPS variants when both FIPS and standard images are available.");
  cmd->LocalFlags().StringVar(&s->allCandidatesImage, "all-candidates", "", "",
                              "Show every variant and maintained tag for one image reference.");
  cmd->LocalFlags().StringArrayVar(&s->images, "image", "", {},
                                   "Resolve an image reference directly instead of scanning a directory; may be repeated.");
  return cmd;
}

}  // namespace zolva::commands::images
