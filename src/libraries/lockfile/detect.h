// Which file is a project's lockfile, which codec reads it, and which single
// package manager a project uses.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "libraries/lockfile/package.h"

namespace zolva::jslockfile {

// The error kinds of detection; detection wraps them with details.
const Error& ErrNoLockfileFound();               // "no lockfile found"
const Error& ErrMultiplePackageManagers();       // "multiple package managers detected"
const Error& ErrDenoProjectWithoutPackageJSON();  // "deno project has no package.json"
const Error& ErrMixedDenoConfiguration();        // "mixed Deno configuration is not supported"

// "npm", "yarn", "pnpm", "bun", "deno".
using PackageManager = std::string;

struct Detection {
  jslockfile::PackageManager PackageManager;
  std::string LockfilePath;  // the directory joined with the lockfile's name
};

// The final element is ".package-lock.json" or one of the lockfile names.
bool IsLockfileName(std::string_view path);

// The refusal of a lockfile that is read but never rewritten (deno.lock,
// bun.lockb), naming the file; none for any other path.
Error ReadOnlyLockfile(std::string_view path);

// A fresh, empty codec for the file, chosen by its final path element or,
// for other names, by its content.
Result<std::unique_ptr<Handler>> DetectFormat(std::string_view path, std::string_view data);

// The format DetectFormat picks: "npm", "npm-v1", "bun", "yarn",
// "yarn-berry" or "pnpm".
Result<std::string> detectFormatName(std::string_view path, std::string_view data);
Result<std::string> detectFormatFromContent(std::string_view data);
bool isNpmV1(std::string_view data);

// The first lockfile, in name order, present in `dir`.
Result<std::string> DetectLockfile(const std::string& dir);

Result<Detection> DetectPackageManager(const std::string& dir);

}  // namespace zolva::jslockfile
