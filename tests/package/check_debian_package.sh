#!/usr/bin/env bash
# Builds the Debian package with CPack and checks it: the programs, manual pages and sample
# under /usr, and dependencies that are runtime libraries only (never a -dev package).
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; fail "cpack failed"; }
debs=("$out"/drovan_2.66_*.deb)
[ -f "${debs[0]}" ] || fail "no drovan_2.66_*.deb in $(ls "$out")"
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "no dependencies"
if grep -Eq -- '-dev\b' <<<"$depends"; then fail "a development package among: $depends"; fi
for lib in libc6 'libncursesw6|libtinfo6'; do
  grep -Eq "(^|, )($lib)( |,|$)" <<<"$depends" || fail "no $lib among: $depends"
done

contents=$(dpkg-deb -c "$deb")
for f in usr/bin/kelreq usr/bin/dropfile usr/bin/ansiview usr/bin/zsend \
         usr/share/man/man1/kelreq.1.gz usr/share/man/man1/zsend.1.gz \
         usr/share/drovan/demo/BBS/TDLDOOR.DA0 usr/share/doc/drovan/README.md; do
  grep -q " \./$f\$" <<<"$contents" || fail "no /$f in the package"
done
