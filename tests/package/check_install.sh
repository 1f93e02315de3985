#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what lands there: the programs in bin/, a
# manual page for each in share/man/man1, the sample BBS in share/drovan, nothing else; then
# runs the installed programs from PATH.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

programs=(kelreq dropfile ansiview zsend)
[ -x "$build/bin/drovan-door" ] && programs+=(drovan-door)
for p in "${programs[@]}"; do
  [ -x "$prefix/bin/$p" ] || fail "no bin/$p"
  page=$prefix/share/man/man1/$p.1.gz
  [ -f "$page" ] || fail "no manual page $page"
  gzip -dc "$page" | grep -q '^\.SH NAME' || fail "$page is no manual page"
done
for f in BBS/TDLDOOR.DA0 BBS/TIDAL.CF0 BBS/TDLDOOR.DA1 BBS/TIDAL.CF1 BBS/kel_req.cfg \
         BBS/desk/LANGUAGE.001 BBS/desk/kel_req.ans BBS/desk/kel_reqi.ans README.md; do
  [ -f "$prefix/share/drovan/demo/$f" ] || fail "no share/drovan/demo/$f"
done
[ -f "$prefix/share/drovan/ansi/welcome.ans" ] || fail "no share/drovan/ansi/welcome.ans"
extra=$(cd "$prefix" && ls -A | grep -vx -e bin -e share || true)
[ -z "$extra" ] || fail "unexpected entries in the prefix: $extra"

# The installed programs run from PATH, wherever the current directory is.
cd "$prefix"
export PATH="$prefix/bin:$PATH"
out=$(kelreq '-?' </dev/null) || fail "kelreq -? exit code $?"
grep -q "Valid command line switches for all doors written with DROVAN Version 2.66" <<<"$out" ||
  fail "kelreq -? printed: $out"
[ "$(command -v kelreq)" = "$prefix/bin/kelreq" ] || fail "kelreq is not the installed one"
out=$(dropfile show share/drovan/demo/BBS/TDLDOOR.DA1) || fail "dropfile show exit code $?"
grep -qx 'user_name = Sam Spade' <<<"$out" || fail "the sample caller is not Sam Spade: $out"
zsend --version | grep -qx 'zsend (DROVAN 2.66)' || fail "zsend --version"
