// zolva skills pull: download one published skill into a folder, after an
// optional signature check, with a record naming the exact artifact.
#include "commands/skills/skills_pull.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gotext.h"
#include "commands/skills/skills.h"
#include "commands/skills/skills_helpers.h"
#include "commands/skills/skills_install.h"
#include "commands/skills/skills_verify.h"
#include "frame/argrules.h"
#include "frame/json_value_nlohmann.h"
#include "skills/agents.h"
#include "skills/artifact/artifact.h"

namespace zolva::commands::skills {

namespace fs = std::filesystem;
using ::zolva::skills::Ref;

namespace {

// Filled by flag parsing and read when the command runs.
struct PullSkillOptions {
  bool Force = false, Verify = false, AllowUnverifiableHost = false;
};

// Reads errno, so it must be called before anything else can change that value.
Error sysError(const std::string& what) { return NewError(fmt::format("{}: {}", what, std::strerror(errno))); }

// The folder without links, or its lexical absolute form when it does not exist.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p.lexically_normal();
  // weakly_canonical resolves links in the part of the path that exists and normalizes the rest,
  // so a destination that has not been made yet can still be compared.
  fs::path r = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : r;
}

}  // namespace

// Compares whole paths in resolved form, so a link to the home directory is refused like the
// directory itself. From /work/proj the refused set is /work/proj, /work, / and the home
// directory; /work/proj/skills passes, because folders below the working directory may be
// replaced.
Status checkForcedDestination(const std::string& destination) {
  fs::path dest = resolved(destination);
  std::vector<fs::path> protectedDirs = {fs::path("/")};
  // An unknown home is left out, since an empty string names no directory to compare with.
  if (std::string home = ::zolva::skills::HomeDir(); !home.empty()) protectedDirs.push_back(resolved(home));
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) {
    for (fs::path p = resolved(cwd);; p = p.parent_path()) {
      protectedDirs.push_back(p);
      // The parent of the root is the root itself, which ends the walk after the root has been
      // added.
      if (p == p.parent_path()) break;
    }
  }
  for (const fs::path& p : protectedDirs) {
    if (dest == p) {
      return Errorf("refusing to overwrite {} with --force: it is the root, home or working directory or one above it",
                    gotext::Quote(dest.string()));
    }
  }
  return OkStatus();
}

// Writes the record into the staged folder, not the final one, so it appears together with the
// skill. The reference joins repository and digest as "name@digest", which names the exact
// artifact even when the user pulled by tag.
Status writeHardenedArtifact(files::Tree& folder, const oci::Reference& digestRef) {
  JSONValue rec = JSONValue::Object(
      {{"reference", digestRef.Context().Name() + "@" + digestRef.Digest()}, {"digest", digestRef.Digest()}});
  std::string body = rec.Dump() + "\n";  // a reference is ASCII, so nothing is replaced
  const std::string path = folder.PathOf(kHardenedArtifactFile);
  // O_EXCL makes creation fail if the artifact already unpacked a file of this name. Without it,
  // the artifact's own content could be overwritten or mistaken for the record.
  Result<files::UniqueFd> fd = folder.Create(kHardenedArtifactFile, O_WRONLY | O_EXCL, 0644);
  if (!fd.ok()) {
    if (files::ErrnoOf(fd.error()) == EEXIST) {
      return Errorf("artifact contains {}, which zolva reserves for the download's reference; nothing was saved",
                    kHardenedArtifactFile);
    }
    return Wrapf(fd.error(), "writing {}", kHardenedArtifactFile);
  }
  Status written = files::WriteAll(fd->get(), body, path);
  // The mode given at creation can be reduced by the process umask, so it is set again on the open
  // file. Each step here runs only if the one before it worked, and the first error is the one
  // reported.
  if (written.ok()) written = files::SetModeOfOpen(*fd, 0644, path);
  // A write error may only show up at close, so its result counts. release() gives up ownership
  // first, so that the descriptor is not closed a second time by its destructor.
  if (written.ok() && ::close(fd->release()) != 0) written = sysError(path);
  if (!written.ok()) return Wrapf(written.error(), "writing {}", kHardenedArtifactFile);
  return OkStatus();
}

// The destination is a path the user named: inside the working folder a
// link on its way that leaves the project is refused by name before
// anything is made. The download is staged beside it, beneath its folder
// held open, and moved into place by one rename: every change (the staged
// folder, what --force replaces) lands in that folder, wherever it stands
// by then.
Result<std::string> writeSkillImage(const Context& ctx, oci::Image& image, const std::string& destination, bool force,
                                    const std::function<Status(files::Tree& staged)>& hook) {
  std::error_code abs;
  fs::path dest = fs::absolute(destination, abs).lexically_normal();
  if (abs) return Wrap(NewError(abs.message()), "checking destination");
  // "./skills/lint/" normalizes to a path ending in a slash, whose filename is empty. Dropping the
  // slash makes filename() "lint" and parent_path() the "skills" folder, which the staging below
  // relies on.
  if (dest.has_filename() == false) dest = dest.parent_path();
  const files::Confinement where = files::Confinement::OfNamed(dest.string());
  if (Result<std::string> inside = files::ResolveConfined(destination, where, "write"); !inside.ok()) return inside.error();
  struct stat st;
  // lstat looks at the entry itself, so without --force a link to a directory is refused as not
  // being a directory. ENOENT is the one failure accepted, as it means that the name is free.
  bool exists = ::lstat(dest.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Wrap(sysError(dest.string()), "checking destination");
  if (exists && !force) {
    if (!S_ISDIR(st.st_mode)) return Errorf("destination {} is not a directory", gotext::Quote(dest.string()));
    std::error_code ec;
    fs::directory_iterator it(dest, ec);
    if (ec) return Wrap(NewError(ec.message()), "reading destination directory");
    // A default-constructed iterator marks the end, so any difference means that the folder has at
    // least one entry.
    if (it != fs::directory_iterator()) {
      return Errorf("destination directory {} is not empty; use skills pull with --force to overwrite",
                    gotext::Quote(dest.string()));
    }
  }
  // The pull command makes this check before fetching too; repeating it here holds every caller of
  // this function to the same rule.
  if (exists && force) ZOLVA_RETURN_IF_ERROR(checkForcedDestination(dest.string()));
  // Checked whole before anything is made: a refused artifact leaves no
  // folder behind.
  namespace artifact = ::zolva::skills::artifact;
  Result<artifact::Content> content = artifact::ReadContent(image);
  if (!content.ok()) return Wrap(content.error(), "extracting skill");
  const std::string parent = dest.parent_path().string();
  if (Status made = files::MkdirAllConfined(parent, 0755, where); !made.ok())
    return Wrap(made.error(), "creating destination parent");
  Result<files::UniqueFd> folder = files::OpenFolderForChanges(parent, where);
  if (!folder.ok()) return Wrap(folder.error(), "creating destination parent");
  // Staging takes over the open parent folder, and the new tree is made beside the destination
  // because a rename cannot cross file systems.
  Result<files::Staging> staged = files::Staging::In(std::move(*folder), parent, dest.filename().string());
  if (!staged.ok()) return Wrap(staged.error(), "creating temp dir");
  // Pulled as the artifact says: an executable entry stays executable.
  Status unpacked = artifact::WriteContent(*content, staged->tree());
  if (!unpacked.ok()) return Wrap(unpacked.error(), "extracting skill");
  // A cancelled command stops here, before the record is written and before the destination is
  // replaced.
  if (ctx.Done()) return Wrap(ctx.Err(), "saving skill");
  // The hook sees the complete unpacked tree. If it fails, the function returns before Place, so
  // the destination is left as it was.
  if (hook) ZOLVA_RETURN_IF_ERROR(hook(staged->tree()));
  // Without --force only the empty folder looked at above is replaced.
  if (Status moved = staged->Place(force); !moved.ok()) return Wrap(moved.error(), "installing skill");
  return dest.string();
}

// An empty result means that the report is absent or could not be looked up; neither case is an
// error.
std::string hardeningReport(const SavedSkill& saved) {
  fs::path report = fs::path(saved.location) / "HARDENING.md";
  std::error_code ec;
  return fs::exists(report, ec) ? report.string() : std::string();
}

// Pins the download to the digest computed from the image itself, then passes the record writer to
// writeSkillImage as its hook. The hook captures digestRef by reference, which works because it
// runs before that call returns.
Result<SavedSkill> saveSkillDownload(const Context& ctx, oci::Image& image, const oci::Repository& repo,
                                     const std::string& destination, bool force) {
  Result<oci::Hash> digest = image.Digest();
  if (!digest.ok()) return Wrap(digest.error(), "computing skill digest");
  oci::Reference digestRef = oci::WithDigest(repo, digest->String());
  ZOLVA_ASSIGN_OR_RETURN(std::string location,
                         writeSkillImage(ctx, image, destination, force,
                                         [&](files::Tree& staged) { return writeHardenedArtifact(staged, digestRef); }));
  // The record's path is built from the final location, since the staged folder it was written to
  // has been renamed by now.
  return SavedSkill{location, (fs::path(location) / kHardenedArtifactFile).string()};
}

std::unique_ptr<cli::Command> SkillsPull() {
  // The flags and the run handler share these options, so they must live on after this function
  // returns; the handler's captured pointer keeps them alive.
  auto o = std::make_shared<PullSkillOptions>();
  // Holds an empty pointer until pre_run fills it. The run handler dereferences it without a
  // check, so pre_run has to come first.
  auto impl = std::make_shared<std::unique_ptr<Impl>>();
  auto cmd = std::make_unique<cli::Command>("pull <ref> [<dir>]", "Download a published skill to a local directory.");
  cmd->long_help =
      "Download a published skill to a local directory.\n\nThe reference accepts org/name:tag or "
      "org/name@sha256:DIGEST.\nThe optional directory sets the download destination. The download includes\n"
      ".hardened-artifact.json, which records the skill's registry reference and digest;\npacking the directory "
      "again leaves that file out.\n\nWith --verify, the fetched digest must pass the same signature check as\n"
      "`zolva skills verify` before anything is written; otherwise the command\nexits nonzero and writes nothing. A "
      "skill on a registry whose signatures\nzolva cannot verify, such as a staging or development registry, "
      "fails\ntoo, unless --allow-unverifiable-host is also given.\n\nWith -o json, a successful pull prints "
      "{\"location\": <absolute path>} plus,\nwith --verify, \"verification\": the result `zolva skills verify -o "
      "json`\nprints. A failed --verify prints that result on its own and exits 1.";
  cmd->example =
      "  # Pull into a specific directory:\n  zolva skills pull zolvane/github/lint ./my-skills/lint\n\n  # Pull only "
      "if Zolvane signed the skill:\n  zolva skills pull --verify zolvane/github/lint";
  cmd->args = argrules::RangeArgs(1, 2);
  cmd->pre_run = [impl](cli::Command& c, const cli::Args&) -> Status {
    *impl = std::make_unique<Impl>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
  cmd->run = [o, impl](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Impl& in = **impl;
    Result<Ref> ref = ::zolva::skills::ParseRef(args[0]);
    if (!ref.ok()) return Wrap(ref.error(), "invalid reference");
    std::string destination = args.size() > 1 ? args[1] : "./" + ref->InstallName();
    ZOLVA_RETURN_IF_ERROR(checkVerifyFlags(o->Verify, o->AllowUnverifiableHost));
    // Checked before the fetch, so a forbidden destination is refused without a download.
    if (o->Force) ZOLVA_RETURN_IF_ERROR(checkForcedDestination(destination));
    ZOLVA_ASSIGN_OR_RETURN(FetchedRef got, fetchSkillRef(ctx, in, *ref, "fetching skill manifest"));
    // Both pointers refer into `got`, which stays alive until the handler returns.
    const oci::Reference* full = &got.full;
    const FetchedSkill* fetched = &got.fetched;
    ZOLVA_RETURN_IF_ERROR(requireSkillArtifact(*fetched->image, full->Name()));
    bool json = in.OutputFormat == "json";
    std::optional<verify::Result> verification;
    // Verification comes before saving, and an error returns at once, so nothing is written. The
    // same fetched image is checked and then saved, with no second fetch between the two.
    if (o->Verify) {
      ZOLVA_ASSIGN_OR_RETURN(verification, verifyFetchedSkill(ctx, in, *full, *fetched->image, json,
                                                              o->AllowUnverifiableHost, *ref, fetched->options));
    }
    ZOLVA_ASSIGN_OR_RETURN(SavedSkill saved,
                           saveSkillDownload(ctx, *fetched->image, full->Context(), destination, o->Force));
    if (json) {
      JSONValue doc = JSONValue::Object({{"location", saved.location}});
      // Without --verify the optional stays empty and the key is left out, rather than printed as
      // null.
      if (verification) doc["verification"] = RecordJSON(*verification);
      return in.PrintJSON(doc);
    }
    in.Printf("Skill written to: {}\n", saved.location);
    return OkStatus();
  };
  auto& f = cmd->LocalFlags();
  f.BoolVar(&o->Force, "force", "", false, "Overwrite destination directory if it already exists.");
  addVerifyFlags(*cmd, &o->Verify, &o->AllowUnverifiableHost);
  return cmd;
}

}  // namespace zolva::commands::skills
