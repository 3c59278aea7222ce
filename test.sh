#!/usr/bin/env bash
# Installs what the build needs when it is missing, builds with the sanitizers
# and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

cmake --preset asan
cmake --build --preset asan
# The release build preset builds the server, the benchmarks (run by hand,
# built here to keep them compiling) and the one test run below; not the
# other tests, which the sanitizer build runs.
cmake --preset release >/dev/null
cmake --build --preset release
ctest --preset asan
# Generated worlds must be the same bit for bit in an optimised build: run the
# frozen default-world checks there too. The accept-failure test runs only
# without the sanitizers (they need a descriptor of their own), and the
# allocator's test only with glibc's own allocator. What a connection's end
# costs beside many open ones is compared optimised, as the server runs.
ctest --test-dir build/release \
  -R '^(DefaultWorld\.|Server\.LogsAFailedAcceptAndAcceptsAgainLater$|Memory\.|ConnectionEnd\.)' \
  --output-on-failure
