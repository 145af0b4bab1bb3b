#!/usr/bin/env bash
# Checks that an install holds the component's public headers and no other header of the tree.
# Usage: installed-headers.sh INCLUDE_DIR
set -u
found=$(cd "$1" && find . -type f | sort | tr '\n' ' ')
[ "$found" = "./hashnet/export.h ./hashnet/network.h ./hashnet/neuron.h ./hashnet/version.h " ] || { echo "FAIL: installed: $found" >&2; exit 1; }
echo "ok: only the public headers are installed"
