// The TOML side of the Python codecs: decodes poetry.lock / pdm.lock, uv.lock
// and pylock.toml into plain records that also carry where each value's
// bytes start in the text, so the writers can splice without re-searching.
// toml++ is used only behind this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "libraries/pylockfile/model.h"
#include "libraries/pylockfile/text.h"

namespace zolva::pylockfile::tomldoc {

struct String {
  std::string value;
  size_t at = kNoPos;  // opening quote of the token; kNoPos when absent or not located
  bool present = false;
};

struct Integer {
  int64_t value = 0;
  size_t at = kNoPos;
  bool present = false;
};

struct PoetryFile {
  String File, URL, Hash;
};

struct PoetryPackage {
  String Name, Version;
  PySource Source;
  bool HasFiles = false;
  // The '[' of a "files = [...]" array; kNoPos when the files are written as
  // [[package.files]] tables, which have no array to add a line to.
  size_t FilesAt = kNoPos;
  std::vector<PoetryFile> Files;
};

Result<std::vector<PoetryPackage>> DecodePoetry(std::string_view text);

struct UvArtifact {
  String URL, Hash, UploadTime;
  Integer Size;
  size_t At = kNoPos;  // '{' of an inline table
  bool Inline = false;
};

struct UvPackage {
  String Name, Version, Registry;
  PySource Source;
  bool HasSdist = false;
  UvArtifact Sdist;
  std::vector<UvArtifact> Wheels;
};

struct UvLock {
  int64_t Version = 0;
  std::string RequiresPython;
  std::vector<UvPackage> Packages;
};

Result<UvLock> DecodeUv(std::string_view text);

struct PylockArtifact {
  String Filename;       // "filename", else PEP 751's "name"
  bool NameKey = false;  // the file name came from "name"
  String URL;
  String Sha256;  // the digest alone
  Integer Size;
  std::string UploadTime;  // a string, or a date-time written as RFC 3339 text
  size_t At = kNoPos;      // '{' of an inline table
  bool Inline = false;
};

struct PylockPackage {
  String Name, Version;
  PySource Source;
  std::vector<PylockArtifact> Wheels, Sdists;
  bool SingleSdist = false;   // PEP 751 "sdist" table rather than "sdists" array
  bool WheelsInline = false;  // "wheels = [ {...} ]" rather than [[packages.wheels]] blocks
  size_t WheelsAt = kNoPos;   // '[' of an inline wheels array
  bool SdistsInline = false;  // "sdists = [ {...} ]" rather than [[packages.sdists]] blocks
  size_t SdistsAt = kNoPos;   // '[' of an inline sdists array
};

struct Pylock {
  std::string LockVersion, RequiresPython, CreatedBy;
  std::vector<PylockPackage> Packages;
  bool FilenameLayout = false;  // the document uses "filename" / "sdists" keys
};

Result<Pylock> DecodePylock(std::string_view text);

}  // namespace zolva::pylockfile::tomldoc
