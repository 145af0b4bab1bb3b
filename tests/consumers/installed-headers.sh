#!/usr/bin/env bash
# Checks that an install holds the component's public headers and no other header of the tree.
# Usage: installed-headers.sh INCLUDE_DIR
set -euo pipefail
[ -d "$1" ] || { echo "FAIL: no include folder $1 installed" >&2; exit 1; }
found=$(cd "$1" && find . -type f | sort | tr '\n' ' ')
[ "$found" = "./hashnet/export.h ./hashnet/network.h ./hashnet/neuron.h ./hashnet/version.h " ] || { echo "FAIL: installed: $found" >&2; exit 1; }
echo "ok: only the public headers are installed"
