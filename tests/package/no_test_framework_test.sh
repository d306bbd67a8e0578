#!/usr/bin/env bash
# An install build (-DBUILD_TESTING=OFF) must not need the test framework:
# configuring the project with GoogleTest made unfindable must succeed.
# A test target or a find_package(GTest) outside the BUILD_TESTING guards
# makes this configuration fail. Configured with no build type, as the
# README's package line once was, it must be the optimised build without
# debug information that the package ships.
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
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$scratch/CMakeCache.txt")
if [ "$build_type" != Release ]; then
  echo "FAIL: with no build type given, the build is '$build_type', not Release"
  exit 1
fi
echo "BUILD_TESTING=OFF configures without GoogleTest, as a Release build"
