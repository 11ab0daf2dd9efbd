#!/bin/sh
# Builds the hosted lanvo and uses it: starts a program, waits for it and
# hands on its exit code.
set -eu
cd "$(dirname "$0")/.."
cmake --preset hosted >/dev/null
cmake --build --preset hosted -j "$(nproc 2>/dev/null || echo 2)" --target lanvo >/dev/null
set +e
build/hosted/lanvo /wait /unix /bin/sh -c 'echo "Hello from a program that lanvo started, in $(pwd)"; exit 3'
echo "lanvo exited with $?"
