#!/usr/bin/env bash
# Builds the file manager and starts it on the folders or files given (the current folder when none).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps"
cmake -S "$here" -B "$here/build" -G Ninja >/dev/null
cmake --build "$here/build" -j "$(nproc)" --target morvek
exec "$here/build/bin/morvek" "$@"
