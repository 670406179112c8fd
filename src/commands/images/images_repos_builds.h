// The custom-build commands under `images repos build`: their family object
// and the operations the sub-commands share.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cli/command.h"
#include "frame/editor.h"
#include "frame/interactive.h"
#include "images/build/document.h"
#include "platform/facade/build_reports.h"
#include "platform/facade/repos.h"

namespace zolva::commands::images {

using EditorFactory = std::function<std::unique_ptr<editor::Editor>(std::string path)>;
using Pager = std::function<Status(const std::string& title, const std::string& text)>;

// The two ways a customisation is stored, keyed by "saved as a new repo".
using Finalizers = std::map<bool, std::function<Status()>>;

struct buildsImpl {
  std::unique_ptr<Interactive> in;
  // Unset: the full-screen pager when the error stream is a terminal, else
  // the text on the output stream.
  Pager pager;

  Status Edit(const Context& ctx, const EditorFactory& editors, const std::string& groupID, const std::string& repo,
              const std::string& saveAs, const std::string& filename, const std::vector<std::string>& certificates,
              const std::vector<std::string>& runtimeRepositories, const std::vector<std::string>& runtimeKeys);
  Status Apply(const Context& ctx, const std::string& groupID, const std::vector<platform::facade::Repo>& repos,
               bool dryRun, const std::string& filename, const std::string& saveAs,
               const std::vector<std::string>& certificates, const std::vector<std::string>& runtimeRepositories,
               const std::vector<std::string>& runtimeKeys);
  Result<std::vector<platform::facade::Repo>> resolveRepos(const Context& ctx, const std::string& groupID,
                                                           const std::vector<std::string>& values);
  Status applySingle(const Context& ctx, const std::string& groupID, const platform::facade::Repo& repo,
                     const build::imageConfig& doc, const platform::facade::CustomOverlay& overlay, bool dryRun,
                     const std::string& saveAs);
  Status applyBatch(const Context& ctx, const std::vector<platform::facade::Repo>& repos,
                    const build::imageConfig& doc, const platform::facade::CustomOverlay& overlay, bool dryRun);
  Finalizers finalizers(const Context& ctx, const std::string& parentID, platform::facade::Repo target);

  // The group a build-report command works in: none when the repo value is
  // a full repository id.
  Result<std::string> resolveGroup(const Context& ctx, const std::string& parent, const std::string& repo);
  Result<std::vector<platform::facade::BuildReport>> getAllReports(const Context& ctx, const std::string& groupID,
                                                        const std::string& repo, bool recursive);
  Result<std::map<std::string, std::vector<std::string>>> tagsForDigests(
      const Context& ctx, const std::vector<platform::facade::BuildReport>& reports);
  Status List(const Context& ctx, const std::string& groupID, const std::string& repo, bool recursive);
  Status Log(const Context& ctx, const std::string& groupID, const std::string& repo, const std::string& buildID);
  Status printReportsTable(const std::vector<platform::facade::BuildReport>& reports,
                           const std::map<std::string, std::vector<std::string>>& tags);
  Status printReportByID(const std::vector<platform::facade::BuildReport>& reports, const std::string& id);
  Status printReportLog(const platform::facade::BuildReport& report);
  Status printLog(const std::string& log);
  // `text` is rendered: cleaned, then styled.
  Status showPaged(const std::string& title, const style::Trusted& text);
};

// The stored record with the new customisation: the stored id and name (or
// only the new name), bundles, catalog tier and sync configuration; nothing
// else of the stored record is carried.
platform::facade::Repo buildTarget(const platform::facade::Repo& stored, const platform::facade::CustomOverlay& overlay,
                                   const std::string& saveAs);

std::unique_ptr<cli::Command> Builds();
std::unique_ptr<cli::Command> BuildsEdit();
std::unique_ptr<cli::Command> BuildsApply();
std::unique_ptr<cli::Command> BuildsList();
std::unique_ptr<cli::Command> BuildsLog();
std::unique_ptr<cli::Command> BuildsKestil();

// --with-certificates, --with-runtime-repositories and --with-runtime-keys
// (comma-separated, repeatable), shared by the build and overlay commands.
void addBuildInputFlags(cli::Command& cmd, std::vector<std::string>* certificates,
                        std::vector<std::string>* repositories, std::vector<std::string>* keys);
// The pre-run of every build sub-command: the family object's Interactive
// with its clients.
cli::RunFunc buildsPreRun(const std::shared_ptr<buildsImpl>& s);

// The long help of edit and apply: the introduction, the customisable
// sections and the data notice.
std::string buildLongHelp(const std::string& introduction);

}  // namespace zolva::commands::images
