// A folder of the test's own standing for the system's certificate folder
// (/etc/ssl/certs), mounted over it for one run of the program in a user
// and mount namespace of its own: the machine's folder is not touched.
#pragma once

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "support/run_program.h"

namespace zolva::testing {

// The subject hash a hashed folder names a certificate's file by.
inline std::string SubjectHash(const std::string& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (!f) return "";
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!x) return "";
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08lx", X509_subject_name_hash(x));
  X509_free(x);
  return hash;
}

// `o` run with `folder` in place of the system's /etc/ssl/certs.
inline ProgramOptions WithSystemFolder(ProgramOptions o, const std::string& folder) {
  o.args.insert(o.args.begin(),
                {"-rm", "/bin/sh", "-c", "mount --bind \"$0\" /etc/ssl/certs && exec \"$@\"", folder, o.path});
  o.path = "/usr/bin/unshare";
  return o;
}

// Whether this machine lets a run have `folder` mounted there.
inline bool CanMountOverSystemFolder(const std::string& folder) {
  ProgramOptions probe;
  probe.path = "/usr/bin/unshare";
  probe.args = {"-rm", "/bin/sh", "-c", "mount --bind \"$0\" /etc/ssl/certs", folder};
  probe.env = {{"PATH", "/usr/bin:/bin"}};
  return std::filesystem::exists(probe.path) && RunProgram(probe).status == 0;
}

}  // namespace zolva::testing
