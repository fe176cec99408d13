#!/usr/bin/env bash
# Fails when a plug-in module exports anything but its format's entry points.
# Usage: check-exports.sh MODULE ENTRY...
set -euo pipefail
module=$1; shift
actual=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$actual" != "$expected" ]; then
    echo "unexpected exports of $module:"; diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
