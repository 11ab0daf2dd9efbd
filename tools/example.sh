#!/bin/sh
# Builds the hosted lanvo and uses it: finds sh along PATH, starts it with
# its arguments, waits for it and hands on its exit code.
set -eu
cd "$(dirname "$0")/.."
cmake --preset hosted >/dev/null
cmake --build --preset hosted -j "$(nproc 2>/dev/null || echo 2)" --target lanvo >/dev/null
set +e
build/hosted/lanvo /wait sh -c 'echo "Hello from sh, started by lanvo in $(pwd), given [$1] and [$2]"; exit 3' sh one "two words"
echo "lanvo exited with $?"
