// zolva images history: every digest one tag of an organization's
// repository has pointed at, newest first, with each architecture's own
// digest and size.
#include <memory>
#include <mutex>

#include "base/gotext.h"
#include "commands/images/images.h"
#include "commands/images/repo_tags.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/csv.h"
#include "frame/logger.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/repo_picker.h"
#include "frame/output.h"
#include "frame/spinnerctx.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "images/history.h"
#include "oci/reference.h"
#include "platform/facade/facade.h"
#include "platform/facade/image_history.h"

namespace zolva::commands::images {

namespace facade = platform::facade;
using ::zolva::images::HistoryRecord;

namespace {

// Turns one IMAGE[:TAG] argument into a printed history. The pre-run step checks the argument and
// creates the clients; run then resolves organization, repository and tag in that order, because
// each lookup is scoped by the answer before it. GetTagHistory finds the tag, fetches its entries
// and passes them to BuildHistory with registryArchs as the source of architecture data, and Print
// picks a renderer by output format. Both steps share one State, and run depends on the impl that
// pre-run stored in it.
constexpr char kHistoryLong[] =
    "Show history for a specific image tag.\n\nIf a digest does not represent a multi-arch image, only a single "
    "digest without architecture information will be displayed.\nArchitecture information may not be available for "
    "all digests.\n\nExamples:\n  # Show history for a specific tag (selected interactively)\n  zolva images history "
    "nginx\n\n  # Show history for a specific tag (specified in the command)\n  zolva images history nginx:1.21.0\n\n"
    "  # Show history for a tag in a specific organization\n  zolva images history nginx:1.21.0 --parent=my-org";

// IMAGE[:TAG] cut as every image reference is; `colon` tells an empty tag
// from none, `digest` that one was written (a digest has no history).
struct imageArg {
  std::string name, tag;
  bool colon = false;
  bool digest = false;
};

// For `nginx:1.21.0` the name is `nginx`, the tag `1.21.0` and colon is true; a plain `nginx`
// leaves the tag empty and colon false. The parts are copied into owned strings, so the result
// does not depend on `arg` staying alive.
imageArg splitImage(const std::string& arg) {
  const oci::ReferenceParts parts = oci::SplitReference(arg);
  return {std::string(parts.name), std::string(parts.tag), parts.hasTag, parts.hasDigest};
}

// The architecture lookups of one repository.
class registryArchs final : public ::zolva::images::ArchSource {
 public:
  // Keeps a reference to the clients, which must therefore outlive this object; GetTagHistory
  // creates one on its stack for a single BuildHistory call.
  registryArchs(facade::Clients& clients, std::string repoID) : clients_(clients), repoID_(std::move(repoID)) {}

  // Like the two overrides below, adds the repository ID to the request, since the ArchSource
  // calls carry only digests and architectures.
  Result<std::vector<std::string>> GetArchs(const Context& ctx, const std::string& digest) override {
    return facade::ListImageArchs(ctx, clients_, repoID_, digest);
  }

  Result<std::vector<std::string>> ListManifestDigests(const Context& ctx, const std::string& digest,
                                                       const std::vector<std::string>& archs) override {
    return facade::ListManifestDigests(ctx, clients_, repoID_, digest, archs);
  }

  Result<int64_t> GetSize(const Context& ctx, const std::string& digest, const std::string& arch) override {
    return facade::GetImageSize(ctx, clients_, repoID_, digest, arch);
  }

 private:
  facade::Clients& clients_;
  std::string repoID_;
};

// Cuts by characters, prefix included: a `sha256:` digest keeps those 7 characters and 9 hex
// digits before the dots. Text of 16 characters or fewer comes back whole.
std::string shortDigest(const std::string& digest) {
  return digest.size() > 16 ? digest.substr(0, 16) + "..." : digest;
}

class imagesHistoryImpl {
 public:
  explicit imagesHistoryImpl(std::unique_ptr<Interactive> in) : in_(std::move(in)) {}
  // The reference is good only while this object lives, as in_ owns the session.
  Interactive& in() { return *in_; }

  // The history of `tag` of the repository `repoID`, newest first; empty
  // when the registry has none.
  Result<std::vector<HistoryRecord>> GetTagHistory(const Context& ctx, const std::string& repoID,
                                                   const std::string& tag) {
    facade::TagListOptions to;
    // The parent and name filters apply together, so a tag of the same name in another repository
    // is not picked up.
    to.UIDP = facade::UIDPFilter{.ChildrenOf = repoID};
    to.Name = tag;
    Result<std::vector<facade::Tag>> tags = in_->Clients->ListTags(ctx, &to);
    if (!tags.ok()) return zolverr::Proto(tags.error());
    // The picker saw it a moment ago; it may have been removed since.
    if (tags->empty()) return Errorf("tag {} no longer exists in the repository", gotext::Quote(tag));

    // History is requested by tag ID while the caller has just a name, which is why the tag is
    // listed first. The emptiness check above is what makes front() valid here.
    Result<std::vector<facade::TagHistoryEntry>> list = facade::ListTagHistory(ctx, *in_->Clients, tags->front().ID);
    if (!list.ok()) return zolverr::Proto(list.error());
    // No history is a success with an empty list; Print turns it into a message.
    if (list->empty()) return std::vector<HistoryRecord>{};
    std::vector<::zolva::images::HistoryEntry> entries;
    for (const facade::TagHistoryEntry& h : *list) entries.push_back({h.Updated, h.Digest});
    registryArchs source(*in_->Clients, repoID);
    std::mutex errLock;  // one whole warning line at a time
    ::zolva::images::FillReport report{
        .sizeFailed =
            [&](const std::string& digest, const std::string& arch, const Error& err) {
              // Held for the whole Warnf call, so callbacks that run at the same time cannot mix
              // their output.
              std::lock_guard<std::mutex> held(errLock);
              in_->Warnf("Failed to get size for {}/{}: {}\n", clean(digest), clean(arch), clean(err.Message()));
            },
        .fillFailed =
            [&](const std::string& digest, const Error& err) {
              // Goes to the debug log only, unlike a failed size, which the user sees as a
              // warning.
              logging::DebugContext(ctx, "couldn't fetch all architecture info", "digest", digest, "error", err);
            },
    };
    // The source, the mutex and the callbacks' captures all live in this stack frame, so
    // BuildHistory may use them only until it returns.
    return ::zolva::images::BuildHistory(ctx, std::move(entries), source, report);
  }

  Status Print(const std::vector<HistoryRecord>& records, const std::string& tag) {
    // Tested before the format is chosen, so an empty history gives the same sentence for each
    // format.
    if (records.empty()) {
      in_->Println({"No history records found for tag", clean(tag)});
      return OkStatus();
    }
    const std::string& format = in_->OutputFormat;
    // No format given means the indented text form.
    if (format.empty()) return printText(records);
    if (format == "terse") return printTerse(records);
    if (format == "table" || format == "wide") return printTable(records);
    if (format == "csv") return printCSV(records);
    if (format == "json") return in_->PrintJSON(toJSON(records));
    // The command refuses formats outside its own list, so this is reached when a format is added
    // there without a branch here.
    return Errorf("format option {} is not implemented", gotext::Quote(format));
  }

 private:
  Status printText(const std::vector<HistoryRecord>& records) {
    std::string out;
    for (const HistoryRecord& r : records) {
      out += fmt::format("- time: {}\n  digest: {}\n", r.Time, clean(r.Digest));
      // Without this the `architectures:` heading would appear with nothing under it.
      if (r.Archs.empty()) continue;
      out += "  architectures:\n";
      for (const auto& [arch, d] : r.Archs) {
        out += fmt::format("    {} ({})\n", fmt::format("{}: {}", clean(arch), clean(d.Digest)),
                           ::zolva::images::FormatSize(d.Size));
      }
    }
    // The text is an argument of a fixed format string, so braces in registry data are not read as
    // placeholders. Each field was cleaned while `out` was built, which leaves only the line
    // breaks added here.
    in_->Printf("{}", style::KeepLines(out));
    return OkStatus();
  }

  // One unindented line per record, then one line indented by two spaces per architecture, so the
  // indentation tells a reader which kind of line it is.
  Status printTerse(const std::vector<HistoryRecord>& records) {
    std::string out;
    for (const HistoryRecord& r : records) {
      out += fmt::format("{} {}\n", r.Time, clean(r.Digest));
      for (const auto& [arch, d] : r.Archs) {
        out += fmt::format("  {} {} ({})\n", clean(arch), clean(d.Digest), ::zolva::images::FormatSize(d.Size));
      }
    }
    in_->Printf("{}", style::KeepLines(out));
    return OkStatus();
  }

  Status printTable(const std::vector<HistoryRecord>& records) {
    auto t = table::CreateStandardTable({"Time", "Digest", "Architectures", "Size"}, in_->Out);
    for (const HistoryRecord& r : records) {
      // Both vectors grow together, one element per architecture. Joined with newlines, line n of
      // the Size cell belongs to line n of the Architectures cell.
      std::vector<std::string> archs, sizes;
      for (const auto& [arch, d] : r.Archs) {
        archs.push_back(fmt::format("{}: {}", clean(arch), shortDigest(clean(d.Digest))));
        sizes.push_back(::zolva::images::FormatSize(d.Size));
      }
      t->Append({r.Time, clean(r.Digest), gotext::Join(archs, "\n"), gotext::Join(sizes, "\n")});
    }
    t->Render();
    return OkStatus();
  }

  Status printCSV(const std::vector<HistoryRecord>& records) {
    csv::Writer w(in_->Out);
    w.Write({"Time", "Manifest Digest", "Architecture", "Arch Digest", "Size"});
    for (const HistoryRecord& r : records) {
      // A record without architectures still gets a row, with three blank fields to match the five
      // header columns. Otherwise there is one row per architecture, repeating time and manifest
      // digest.
      if (r.Archs.empty()) w.Write({r.Time, clean(r.Digest), "", "", ""});
      for (const auto& [arch, d] : r.Archs) {
        w.Write({r.Time, clean(r.Digest), clean(arch), clean(d.Digest), ::zolva::images::FormatSize(d.Size)});
      }
    }
    in_->Out.flush();
    return OkStatus();
  }

  // Architectures become an object keyed by name, which is empty for a record that has none. Sizes
  // keep their stored value instead of going through FormatSize.
  static JSONValue toJSON(const std::vector<HistoryRecord>& records) {
    JSONValue list = JSONValue::Array();
    for (const HistoryRecord& r : records) {
      JSONValue archs = JSONValue::Object();
      for (const auto& [arch, d] : r.Archs) archs[arch] = JSONValue::Object({{"digest", d.Digest}, {"size", d.Size}});
      list.push_back(JSONValue::Object({{"time", r.Time}, {"digest", r.Digest}, {"architectures", std::move(archs)}}));
    }
    return list;
  }

  std::unique_ptr<Interactive> in_;
};

}  // namespace

std::unique_ptr<cli::Command> ImagesHistory() {
  struct State {
    options::ImagesHistoryOptions opts;
    std::unique_ptr<imagesHistoryImpl> impl;
  };
  // Both callbacks hold this pointer, so the options and the impl stay alive after this function
  // returns.
  auto s = std::make_shared<State>();
  auto cmd = std::make_unique<cli::Command>(reserved::History.Use({"IMAGE[:TAG]"}),
                                            "Show history for a specific image tag.");
  output::RefuseOtherFormats(*cmd, {"terse", "table", "wide", "csv", "json"});
  cmd->long_help = kHistoryLong;
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [s](cli::Command& c, const cli::Args& args) -> Status {
    imageArg image = splitImage(args[0]);
    // The organization is chosen separately, so `my-org/nginx` is turned away here. This check and
    // the next two run before the clients are created.
    if (image.name.find('/') != std::string::npos) {
      return zolverr::InvalidArgument("IMAGE should be a simple repository name (e.g., 'nginx' or 'nginx:1.21.0')",
                                      c.UseLine());
    }
    if (image.digest) {
      return zolverr::InvalidArgument("IMAGE names a tag, not a digest: a digest has no history", c.UseLine());
    }
    // `nginx:` is an error, while a plain `nginx` leads to the tag picker in run.
    if (image.colon && image.tag.empty()) {
      return zolverr::InvalidArgument("TAG cannot be empty when a colon is present", c.UseLine());
    }
    auto in = std::make_unique<Interactive>(
        NewImplWithClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    in->Group().SetShowOrgsOnly(true);
    s->impl = std::make_unique<imagesHistoryImpl>(std::move(in));
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    // Split again because pre-run keeps only the impl; its checks on the same argument still hold
    // here.
    imageArg image = splitImage(args[0]);
    s->opts.Group.Complete(c);
    Interactive& in = s->impl->in();
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org,
                           in.Group().ValidateOrSelect(ctx, "Which organization would you like to view image history from?",
                                                       s->opts.Group.Parent));
    // Validated without a selection step, since the repository name is a required argument.
    ZOLVA_ASSIGN_OR_RETURN(facade::Repo repo, in.Repo().Validate(ctx, org.Name, image.name, s->opts.Recursive));
    // An empty image.tag, as in plain `nginx`, asks the user to choose; a given tag is checked
    // against the repository.
    ZOLVA_ASSIGN_OR_RETURN(
        std::string tag,
        in.Tag().ValidateOrSelect(ctx, fmt::format("Which tag of {} would you like to view history for?", image.name),
                                  repo.ID, image.tag));
    // Started after the last prompt so that the spinner and a question do not share the terminal.
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(ctx, spinnerctx::kDefaultDelay);
    Result<std::vector<HistoryRecord>> records = s->impl->GetTagHistory(ctx, repo.ID, tag);
    // Stopped before the result is examined, so neither an error nor the printed history competes
    // with the spinner.
    stop();
    if (!records.ok()) return records.error();
    return s->impl->Print(*records, tag);
  };
  s->opts.AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::images
