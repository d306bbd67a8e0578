#!/usr/bin/env bash
# An install build (-DBUILD_TESTING=OFF) must not need the test framework:
# configuring the project with GoogleTest made unfindable must succeed.
# A test target or a find_package(GTest) outside the BUILD_TESTING guards
# makes this configuration fail.
set -euo pipefail
source=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/movri-notest.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
if ! cmake -S "$source" -B "$scratch" -DBUILD_TESTING=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log"
  echo "FAIL: a BUILD_TESTING=OFF configuration needs GoogleTest"
  exit 1
fi
if grep -q -E '^(GTest_DIR|GTEST_INCLUDE_DIR):' "$scratch/CMakeCache.txt"; then
  echo "FAIL: a BUILD_TESTING=OFF configuration looked for GoogleTest"
  exit 1
fi
echo "BUILD_TESTING=OFF configures without GoogleTest"
