#!/usr/bin/env bash
# Time of `sarnet initialize-scientific` end to end: regenerating the flat-grid state and
# sealing its 25 array files (50.9 MB) and manifest into a new directory.
# Usage: bench/sarnet_initialize.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
sarnet="$(cd "$build/bin" && pwd)/sarnet"
work=$(mktemp -d "${TMPDIR:-/tmp}/sarnet-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
hyperfine --warmup 2 --runs 20 \
  --prepare "rm -rf '$work/init'" \
  "'$sarnet' initialize-scientific '$work/init'"
