#!/usr/bin/env bash
# Builds the file manager and starts it on the folders or files given (the current folder when none).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps"
cmake -S "$here" -B "$here/build" -G Ninja >/dev/null
cmake --build "$here/build" -j "$(nproc)" --target morvek
# Without a settings daemon the toolkit falls back to an icon theme that has no folder icons; the
# user's own rc file still comes last and wins, and a GTK2_RC_FILES of the user's own is kept.
export GTK2_RC_FILES="${GTK2_RC_FILES:-/etc/gtk-2.0/gtkrc:$here/scripts/run.gtkrc:$HOME/.gtkrc-2.0}"
exec "$here/build/bin/morvek" "$@"
