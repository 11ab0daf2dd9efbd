#!/bin/sh
# Builds lanvo.exe and the hosted lanvo, then runs every test.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset windows
cmake --build --preset windows -j "$jobs"
cmake --preset hosted
cmake --build --preset hosted -j "$jobs"
ctest --preset hosted -j "$jobs"
