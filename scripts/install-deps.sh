#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Called by ./test.sh and ./run.sh.
set -euo pipefail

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
