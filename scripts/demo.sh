#!/usr/bin/env bash
# The main road of the suite on deterministic synthetic model state.
set -euo pipefail
build=${1:-build}
bin="$build/bin"
echo "nimbrel-cm1 programs built in $bin:"
for p in kestrine ravell dorvish lumvex sarnet tolvry brosk fendrel pelmor; do
  if [ -x "$bin/$p" ]; then printf '  %-9s %s\n' "$p" "$("$bin/$p" --abi 2>/dev/null | head -n 1)"; fi
done
