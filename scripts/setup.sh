#!/bin/bash
# Installs the Debian 12 packages that building, testing and linting need.
# Does nothing when all of them are present. Sourced or run by the other
# scripts; uses sudo when not run as root.
set -euo pipefail

TYRN_PACKAGES=(
  # build
  g++ gcc cmake ninja-build ccache pkg-config git
  # dependencies of the library
  protobuf-compiler libprotobuf-dev zlib1g-dev liblz4-dev libcrypto++-dev libtinyxml2-dev liburiparser-dev
  # tests
  libgtest-dev libgmock-dev
  # the Java natives (jni.h) and their tests
  openjdk-17-jdk-headless junit5
  # the FUSE test daemon and the tools its mount tests run
  libfuse3-dev fuse3 fio python3
  # lint and fuzzers
  clang-14 clang-format-14 clang-tidy-14 libclang-rt-14-dev
)

missing=()
for p in "${TYRN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}"
  as_root=()
  if [[ $(id -u) != 0 ]]; then as_root=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
