// zolva packages versions list: a managed package's version streams with
// their end-of-life and grace dates, as a table, a wide table, CSV or JSON.
#include "commands/package_versions.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/families.h"
#include "commands/options/package_versions.h"
#include "commands/reserved/reserved.h"
#include "commands/root.h"
#include "frame/argrules.h"
#include "frame/impl.h"
#include "frame/json_value.h"
#include "frame/output.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"

namespace zolva::commands {

namespace {

namespace facade = platform::facade;
using std::chrono::year_month_day;

// Accepts a date of exactly ten characters with dashes at offsets 4 and 7, so a timestamp such as
// 2024-01-31T00:00:00Z yields nothing. The length test comes first because the index reads and the
// fixed offsets below rely on it.
std::optional<year_month_day> parseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](size_t at, size_t len) -> std::optional<int> {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + len, v);
    // from_chars stops at the first character it can't use without reporting an error: "1x" gives
    // 1 with end one short. Comparing end with the field's end refuses such a field.
    if (ec != std::errc() || end != text.data() + at + len) return std::nullopt;
    return v;
  };
  auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d) return std::nullopt;
  year_month_day ymd{std::chrono::year(*y), std::chrono::month(*m), std::chrono::day(*d)};
  // Catches numbers that form no calendar day: 2023-02-29 is refused, 2024-02-29 passes.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// Pads to the layout parseDate reads, which insideGracePeriod relies on when it parses a computed
// end date back.
std::string formatDate(const year_month_day& ymd) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// Applied to server text before it goes into a table or CSV cell, so that a newline inside a value
// can't split a row. Grace end dates skip it because they are built by formatDate or empty.
std::string clean(const std::string& server) { return style::SanitizeStripNewlines(server); }

// Picks the streams by flag. Active is tested before EOL, so with both set the EOL streams are
// left out; with neither, the active ones come first and the EOL ones follow. FIPS narrows
// whichever set was picked.
std::vector<facade::PackageVersion> choose(const facade::PackageVersionMetadata& meta,
                                        const options::ListPackageVersionsOptions& o) {
  auto fipsOnly = [](std::vector<facade::PackageVersion> in) {
    std::vector<facade::PackageVersion> out;
    for (auto& v : in)
      if (v.FIPS) out.push_back(std::move(v));
    return out;
  };
  std::vector<facade::PackageVersion> active = meta.Versions;
  std::vector<facade::PackageVersion> eol = meta.EOLVersions;
  if (o.Active && o.FIPS) return fipsOnly(active);
  if (o.EOL && o.FIPS) return fipsOnly(eol);
  if (o.Active) return active;
  if (o.EOL) return eol;
  active.insert(active.end(), eol.begin(), eol.end());
  if (o.FIPS) return fipsOnly(active);
  return active;
}

// Oldest release first; versions without a readable release date last.
void sortByRelease(std::vector<facade::PackageVersion>& versions) {
  // Two unreadable dates compare as equal, which the sort needs for a valid ordering, and being
  // stable it keeps them in their incoming order. Release dates 2023-05-01, "", 2022-01-01 come
  // out as 2022-01-01, 2023-05-01, "".
  std::stable_sort(versions.begin(), versions.end(), [](const facade::PackageVersion& a, const facade::PackageVersion& b) {
    auto x = parseDate(a.ReleaseDate), y = parseDate(b.ReleaseDate);
    if (x && y) return *x < *y;
    return x.has_value() && !y.has_value();
  });
}

// Leaves out empty strings and false flags, so a reader must take a missing key as empty or false.
// Values go in as received, without the cleaning used for table cells.
JSONValue versionJSON(const facade::PackageVersion& v) {
  JSONValue j = JSONValue::Object();
  auto text = [&](const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
  };
  auto flag = [&](const char* key, bool value) {
    if (value) j[key] = true;
  };
  text("eolDate", v.EOLDate);
  flag("exists", v.Exists);
  flag("fips", v.FIPS);
  text("legacy_lts", v.LegacyLTS);
  flag("lts", v.LTS);
  text("releaseDate", v.ReleaseDate);
  text("version", v.Version);
  flag("eolBroken", v.EOLBroken);
  text("latestVersion", v.LatestVersion);
  // Presence of the source decides the key, not its content: a source with neither ref nor SHA
  // still gives an empty versionSource object.
  if (v.Source) {
    JSONValue src = JSONValue::Object();
    if (!v.Source->Ref.empty()) src["ref"] = v.Source->Ref;
    if (!v.Source->SHA.empty()) src["sha"] = v.Source->SHA;
    j["versionSource"] = std::move(src);
  }
  return j;
}

// Writes the rows in the order given; selecting and sorting are done by the caller. With no
// versions CSV still prints its header line and JSON prints an empty array.
Status printVersions(Impl& impl, const std::vector<facade::PackageVersion>& versions, int grace) {
  const std::string& format = impl.OutputFormat;
  // The grace end is not part of the record but worked out per row from the EOL date, and the cell
  // stays empty when that date can't be read.
  auto graceEnd = [&](const facade::PackageVersion& v) { return calculateGracePeriodEndDate(v.EOLDate, grace); };
  if (format == "csv") {
    impl.Print("Version,EOL Date,EOL Grace Period End Date,Release Date,FIPS\n");
    for (const auto& v : versions)
      impl.Printf("{},{},{},{},{}\n", clean(v.Version), clean(v.EOLDate), graceEnd(v), clean(v.ReleaseDate),
                  v.FIPS ? "true" : "false");
    return OkStatus();
  }
  if (format == "json") {
    JSONValue doc = JSONValue::Array();
    for (const auto& v : versions) doc.push_back(versionJSON(v));
    return impl.PrintJSON(doc);
  }
  if (format.empty() || format == "table") {
    auto t = table::CreateStandardTable({"Version", "EOL Date", "EOL Grace Period End Date"}, impl.Out);
    for (const auto& v : versions) t->Append({clean(v.Version), clean(v.EOLDate), graceEnd(v)});
    t->Render();
    return OkStatus();
  }
  if (format == "wide") {
    auto t = table::CreateStandardTable(
        {"Version", "Latest Version", "EOL Date", "EOL Grace Period End Date", "Release Date", "FIPS"}, impl.Out);
    for (const auto& v : versions)
      t->Append({clean(v.Version), clean(v.LatestVersion), clean(v.EOLDate), graceEnd(v), clean(v.ReleaseDate),
                 v.FIPS ? "true" : "false"});
    t->Render();
    return OkStatus();
  }
  // Reached by a format that has no branch above, for instance one added to the list in
  // listCommand but not here.
  return zolverr::New(Error(), 3, fmt::format("format option {} is not implemented", gotext::Quote(format)));
}

// Fetches the metadata, then selects, filters, sorts and prints.
Status listVersions(Impl& impl, const Context& ctx, const std::string& package,
                    const options::ListPackageVersionsOptions& o) {
  auto meta = facade::GetPackageVersionMetadata(ctx, *impl.Clients, package);
  if (!meta.ok()) return zolverr::Proto(meta.error());
  // Tested on the raw answer, before any filter: an unknown package is an error, while flags that
  // match nothing give an empty listing and success.
  if (meta->EOLVersions.empty() && meta->Versions.empty()) return NewError("no package data found");
  std::vector<facade::PackageVersion> versions = choose(*meta, o);
  // Applies to the EOL selection too, so asking for EOL streams shows just those still in their
  // grace period unless inactive ones are included. The month count is the one used for the
  // printed end date, which keeps filter and column in agreement.
  if (!o.IncludeInactive)
    versions = filterInactiveVersions(std::move(versions), meta->GracePeriodMonths, std::chrono::system_clock::now());
  sortByRelease(versions);
  return printVersions(impl, versions, meta->GracePeriodMonths);
}

constexpr char kLong[] =
    "List the version streams of a package that the Zolvane platform manages: which versions exist, when each "
    "reaches its end of life (EOL), when its grace period after EOL ends, when it was released and whether it has "
    "a FIPS build.\n\nPACKAGE_NAME names a managed version stream such as bazel, airflow, python-3.13 or "
    "actions-runner, not an arbitrary apk package. For arbitrary apk packages such as bash or curl, use apk's own "
    "commands inside an image (apk info, apk search).";

constexpr char kExample[] = R"(# The version streams of bazel
zolva packages versions list bazel

# The python-3.13 stream with release dates and FIPS builds
zolva packages versions list python-3.13 -o wide)";

// The options live in a shared pointer because the flags write into them and the run callback
// reads them after this function has returned.
std::unique_ptr<cli::Command> listCommand() {
  auto o = std::make_shared<options::ListPackageVersionsOptions>();
  // The leading empty entry stands for no format given, which printVersions treats as a table.
  const std::vector<std::string> formats = {"", "table", "wide", "csv", "json"};
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({"PACKAGE_NAME", "[--show-eol]", "[--show-active]", "[--show-fips]", "[--include-inactive]",
                          output::OutputOptions::Use(formats)}),
      "List version stream data for a managed package.");
  output::RefuseOtherFormats(*cmd, formats, {.code = zolverr::kCodeConfig});
  cmd->aliases = reserved::List.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->long_help = kLong;
  cmd->example = indent(kExample);
  cmd->args = argrules::ExactArgs(1);
  // Clients are created when the command runs, not while the command tree is built. args[0] exists
  // because ExactArgs(1) has checked the count.
  cmd->run = [o](cli::Command& c, const cli::Args& args) -> Status {
    Impl impl = NewImplWithClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    return listVersions(impl, c.GetContext(), args[0], *o);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace

// Counts months from zero on one line, splits the sum back into year and month, then adds the day
// as an offset from the first. For 2024-11-30 plus 3 the total is 24301, so year 2025 and month 2;
// 2025-02-01 plus 29 days is 2025-03-02.
std::string calculateGracePeriodEndDate(std::string_view eolDate, int months) {
  std::optional<year_month_day> eol = parseDate(eolDate);
  if (!eol) return "";
  int total = static_cast<int>(eol->year()) * 12 + static_cast<int>(static_cast<unsigned>(eol->month())) - 1 + months;
  // Integer division rounds toward zero, so negative totals are shifted to round down. A total of
  // -1 gives year -1 and month 12; plain division would give year 0 and month 0.
  int year = total >= 0 ? total / 12 : (total - 11) / 12;
  int month = total - year * 12 + 1;
  // Days the target month lacks run on into the next, as calendars add.
  std::chrono::sys_days first{year_month_day{std::chrono::year(year), std::chrono::month(month), std::chrono::day(1)}};
  return formatDate(year_month_day{first + std::chrono::days(static_cast<unsigned>(eol->day()) - 1)});
}

// The end is midnight UTC at the start of the end date, inclusive: with an end of 2024-03-02, that
// instant is still inside and one second later is not. An unreadable date keeps the version listed
// rather than hiding it.
bool insideGracePeriod(std::string_view eolDate, int graceMonths, std::chrono::system_clock::time_point now) {
  std::optional<year_month_day> end = parseDate(calculateGracePeriodEndDate(eolDate, graceMonths));
  return eolDate.empty() || !end || now <= std::chrono::sys_days(*end);
}

// Builds the tree from the leaf up, as each AddCommand takes over ownership of the node passed to
// it.
std::unique_ptr<cli::Command> Packages() {
  auto cmd = GroupNode(reserved::Packages, "Interact with Zolvane packages");
  auto versions = GroupNode(reserved::Versions, "Package version related commands for the Zolvane platform.");
  versions->AddCommand(listCommand());
  cmd->AddCommand(std::move(versions));
  return cmd;
}

}  // namespace zolva::commands
