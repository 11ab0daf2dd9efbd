#!/bin/sh
# Builds the hosted lanvo for release and its Debian package, then prints
# the package's name: build/package/package/lanvo_VERSION_ARCH.deb. Install
# it with: sudo apt install ./build/package/package/lanvo_*.deb
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset package
cmake --build --preset package -j "$jobs"
rm -f build/package/package/lanvo_*.deb
cpack --config build/package/CPackConfig.cmake -B build/package/package
ls build/package/package/lanvo_*.deb
