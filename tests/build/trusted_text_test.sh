#!/usr/bin/env bash
# What the compiler makes of each way text could be passed off as the
# program's own (base/sanitize.h, base/printable.h): a string literal and a
# constexpr array are literals; an array the program can change, a const
# one the compiler cannot read, a string or a pointer are not, and none of
# them becomes trusted text or a style. A char is written (cleaned); a
# signed or unsigned char, which a stream writes as a raw byte, is not.
#   trusted_text_test.sh CXX SRC
set -uo pipefail
cxx=${1:-c++}
src=${2:?the source folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# compiles WANT NAME CODE: CODE, inside a function, compiles (WANT=yes) or
# is refused (WANT=no).
compiles() {
  local want=$1 name=$2 code=$3
  cat > "$work/$name.cc" <<CODE
#include <cstdint>
#include <string>
#include <string_view>
#include <sstream>
#include "base/printable.h"
using zolva::style::Literal;
using zolva::style::Trusted;
constexpr char kConstant[] = "constant";
static const char kConst[] = "const";
static char kMutable[] = "mutable";
void f(std::string server, const char* pointer) {
  std::ostringstream stream;
  zolva::printable::Writer out(stream);
  (void)server; (void)pointer; (void)out;
  $code;
}
CODE
  if "$cxx" -std=c++20 -fsyntax-only -I"$src" "$work/$name.cc" 2> "$work/$name.err"; then
    got=yes
  else
    got=no
  fi
  if [ "$got" != "$want" ]; then
    echo "FAIL: $name: compiles=$got, wanted $want: $code"
    sed 's/^/  /' "$work/$name.err" | head -20
    failures=$((failures + 1))
  fi
}

compiles yes literal 'Trusted t("own \x1b[1mbold\x1b[0m"); out << t << "a literal"'
compiles yes constexpr_array 'Trusted t(kConstant); out << kConstant'
compiles yes cleaned 'out << Trusted::Cleaned(server) << server << pointer'
compiles no mutable_array 'Trusted t(kMutable)'
compiles no mutable_array_written 'out << kMutable'
compiles no const_array 'Trusted t(kConst)'
compiles no local_array 'char local[] = "x"; Trusted t(local)'
compiles no string 'Trusted t(server)'
compiles no pointer 'Trusted t(pointer)'
compiles no string_literal_type 'Literal l(pointer)'
compiles no style_of_a_string 'zolva::style::Sgr s(server)'
compiles no joined_string 'Trusted t = Trusted("a") + server'
compiles no assembled 'Trusted t = zolva::printable::detail::Assembled::Of(server)'
compiles yes char 'out << server[0] << server.back()'
compiles no unsigned_char 'out << std::uint8_t{0x1b}'
compiles no signed_char 'out << static_cast<signed char>(server[0])'
compiles no buffered_byte 'zolva::printable::Buffer b; b << static_cast<unsigned char>(server[0])'

if [ "$failures" -gt 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases hold"
