// Where the tests find the checkout, the built program and their probes.
// The absolute paths are compiled into test_paths.cc alone; every other test
// unit names them through these functions (and its target's definitions
// through InSource and InBuild with relative paths), so its command line is
// the same in every checkout and the compiler cache serves them all.
#pragma once

namespace zolva::testpaths {

const char* SourceDir();
const char* BinaryDir();
// The built program.
const char* ZolvaBin();
// "<checkout>/<relative>" and "<build folder>/<relative>", kept for the
// life of the process.
const char* InSource(const char* relative);
const char* InBuild(const char* relative);

}  // namespace zolva::testpaths

#define ZOLVA_SOURCE_DIR (::zolva::testpaths::SourceDir())
#define ZOLVA_BIN (::zolva::testpaths::ZolvaBin())
