#!/usr/bin/env bash
# Every include under src/ stays in its own layer or runs to a layer below it, as the CMake
# libraries link. Usage: check_includes.sh SOURCE_ROOT (the folder that holds src/).
set -euo pipefail
root=$1
# What each layer may include besides itself: the layers below it.
declare -A below=(
  [pc]=""
  [serial]="pc"
  [modem]="serial pc"
  [transfer]="serial pc"
  [exec]="pc"
  [output]="serial pc"
  [door]="output modem transfer exec serial pc"
  [host]="door output modem transfer exec serial pc"
  [desk]="door output modem transfer exec serial pc"
  [launch]="host door output modem transfer exec serial pc"
)
status=0
for dir in "$root"/src/*/; do
  layer=$(basename "$dir")
  if [[ -z ${below[$layer]+set} ]]; then
    echo "src/$layer: a folder that is no known layer" >&2
    status=1
    continue
  fi
  allowed=" $layer ${below[$layer]} "
  while IFS= read -r hit; do
    target=${hit#*#include \"}
    target=${target%%/*}
    if [[ $allowed != *" $target "* ]]; then
      echo "upward include: ${hit#"$root"/}" >&2
      status=1
    fi
  done < <(grep -Hn '^#include "[a-z_]*/' "$dir"* || true)
done
exit $status
