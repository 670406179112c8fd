// What kind of artifact a file is, from its name alone, and the containment
// test of extracted paths.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::filetypes {

bool IsJavaArtifact(std::string_view name);    // .jar .war .ear
bool IsPythonArtifact(std::string_view name);  // .whl
// Any archive the engine opens: .zip .jar .war .ear .whl .tar .tar.gz .tgz .apk
bool IsArchiveFile(std::string_view name);
// An npm tarball name: "<name>-<digit>….tgz".
bool IsNpmPackage(std::string_view path);
// The kind of a remote reference: "java", "python", "tar" or "zip".
Result<std::string> GuessArtifactType(std::string_view reference);
// Whether `path` lies in `dir` or is `dir` itself, compared lexically.
bool WithinDirectory(std::string_view path, std::string_view dir);

}  // namespace zolva::filetypes
