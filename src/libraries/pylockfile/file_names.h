// Which version of which package a distribution file name belongs to. A
// wheel's name part never holds "-", but a source archive's may: older
// tools wrote the project's name as it was spelled ("markdown-it-py-3.0.0.tar.gz"),
// newer ones its normalised form ("markdown_it_py-3.0.0.tar.gz"). Versions
// are compared in their normal form, so "1.0-rc1" and "1.0rc1" are one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zolva::pylockfile {

// The normal form of a version (lower case, canonical spellings of the
// pre-, post- and dev-release marks, no leading zeros); none when the text
// is no version.
std::optional<std::string> NormalizePyPIVersion(std::string_view version);

// Byte for byte equal, or equal in their normal forms.
bool SameVersion(std::string_view a, std::string_view b);
// What SameVersion compares a version by: its normal form, or the text as
// it is when it has none. Two versions are the same when their keys are.
std::string VersionKey(std::string_view version);

// The source-archive suffix the file name ends in (".tar.gz", ".tar.bz2",
// ".tar.xz", ".tgz", ".zip", in any case); empty when none.
std::string_view SourceArchiveSuffix(std::string_view filename);

enum class FileKind {
  kOther,          // not a file of that version
  kSourceArchive,  // NAME-VERSION and a source-archive suffix
  kTagged,         // NAME-VERSION-TAGS... (wheels), or NAME-VERSION alone
};

// The version a file of the package (`normalizedName` as NormalizePyPIName
// gives it) is of, in lower case: what follows its name part, up to the
// "-" after it or the source-archive suffix; none when its name part does
// not normalise to the package's name.
std::optional<std::string> FileVersion(std::string_view filename, std::string_view normalizedName);

// What the file is to the version of the package: one of its files
// (FileVersion) whose version is the same.
FileKind FileOfVersion(std::string_view filename, std::string_view normalizedName, std::string_view version);

// Both names are source archives of one version of one package, of the
// same archive format.
bool SameSourceArchive(std::string_view a, std::string_view b, std::string_view normalizedName,
                       std::string_view version);

}  // namespace zolva::pylockfile
