#!/usr/bin/env bash
# Installs what the build needs when it is missing, builds with the sanitizers
# and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ clang libclang-rt-14-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libfmt-dev libsqlite3-dev libsqlitecpp-dev libsimdjson-dev sqlite3 libboost1.81-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

cmake --preset asan
cmake --build --preset asan
# The release build keeps the benchmarks compiling; they are run by hand.
cmake --preset release >/dev/null
cmake --build --preset release
ctest --preset asan
# Generated worlds must be the same bit for bit in an optimised build: run the
# frozen default-world checks there too.
ctest --test-dir build/release -R '^DefaultWorld\.' --output-on-failure
