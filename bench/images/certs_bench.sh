#!/bin/sh
# Parses and describes every certificate of a PEM bundle with the image
# engine (certs_bench, Google Benchmark) and with
# `openssl storeutl -noout -text -certs`, the same file for both.
# Usage: bench/images/certs_bench.sh [BUILD_DIR] [BUNDLE]
set -eu
build=${1:-build}
bundle=${2:-/etc/ssl/certs/ca-certificates.crt}
CERTS_BUNDLE=$bundle "$build/bench/images/certs_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
echo "openssl storeutl -noout -text -certs $bundle (5 runs):"
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  openssl storeutl -noout -text -certs "$bundle" >/dev/null
  end=$(date +%s%N)
  echo "  $(( (end - start) / 1000000 )) ms"
done
