#!/usr/bin/env bash
# Formats every manual page with groff's warnings on; any warning or error fails.
set -euo pipefail
dir=$1
status=0
for page in "$dir"/*.1; do
  warnings=$(groff -z -ww -man -Tutf8 "$page" 2>&1 >/dev/null) || true
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
  # A page says what the program is, how it is called, what it exits with and an example.
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES; do
    grep -q "^\.SH $section\$" "$page" || { echo "$page: no $section section"; status=1; }
  done
done
exit $status
