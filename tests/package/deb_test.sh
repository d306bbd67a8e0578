#!/usr/bin/env bash
# Makes the Debian package with `cpack -G DEB` from the build directory's
# install rules, unpacks it into a scratch root with `dpkg -x`, and checks
# that what it holds is complete, declares its runtime dependencies, passes
# lintian, and runs: the installed programs must be the built files byte
# for byte (they check their own bytes and would refuse to run otherwise).
#
#   deb_test.sh BUILD SOURCE FORTIFIED [SHIPPED]
# FORTIFIED is 1 for a build as shipped (optimised, no sanitizers), whose
# programs must be fortified, and 0 for a Debug or sanitizer build.
# SHIPPED is 1 for the build the package is made from (Release, as a build
# with no build type is): its programs must carry no debug information.
set -euo pipefail
build=$1
source=$2
fortified=${3:-1}
shipped=${4:-0}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/movri-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >cpack.log 2>&1) || {
  cat "$scratch/cpack.log"
  echo "FAIL: cpack -G DEB"
  exit 1
}
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
  echo "FAIL: expected one .deb, found: ${debs[*]}"
  exit 1
}
deb=${debs[0]}

# Runtime dependencies: the C and C++ run-time libraries, libcrypto's and
# libtinfo's packages, as dpkg-shlibdeps found them.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libssl libtinfo; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

root=$scratch/root
dpkg -x "$deb" "$root"
for program in MOVRISKA.EXE MOVRIPEL.EXE; do
  installed=$root/usr/bin/$program
  [ -x "$installed" ] || fail "$program is not installed as an executable"
  cmp -s "$installed" "$build/$program" || fail "installed $program differs from the built file"
  if [ "$shipped" = 1 ]; then
    # Each start reads and hashes the whole file: no debug sections in it.
    debug=$(LC_ALL=C readelf -S -W "$installed" | grep -o ' \.debug_[a-z_]*' || true)
    [ -z "$debug" ] || fail "$program carries debug information:"$debug
  fi
done
man1=$root/usr/share/man/man1
for page in MOVRISKA.EXE MOVRIPEL.EXE; do
  gzip -dc "$man1/$page.1.gz" 2>/dev/null | cmp -s - "$source/man/$page.1" ||
    fail "manual page $page.1.gz missing or changed"
done
for alias in movriska:MOVRISKA.EXE movripel:MOVRIPEL.EXE; do
  name=${alias%%:*} page=${alias#*:}
  [ "$(readlink "$man1/$name.1.gz")" = "$page.1.gz" ] || fail "$name.1.gz is not a link to $page.1.gz"
  found=$(MANPATH=$root/usr/share/man man -w "$name" 2>/dev/null) || true
  [ "$(readlink -f "$found")" = "$(readlink -f "$man1/$page.1.gz")" ] || fail "man -w $name found '$found'"
done

# The licence, as Debian's machine-readable copyright file, and the
# changelog whose first entry is this package's version.
doc=$root/usr/share/doc/movri
head -n 1 "$doc/copyright" 2>/dev/null | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "copyright file missing or not machine-readable"
license=$(sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
[ "$license" = "$(cat "$source/LICENSE")" ] || fail "copyright file does not carry LICENSE"
version=$(dpkg-deb -f "$deb" Version)
gzip -dc "$doc/changelog.Debian.gz" 2>/dev/null | head -n 1 | grep -q "^movri ($version) " ||
  fail "changelog.Debian.gz missing or its first entry is not $version"

# lintian, every tag shown: nothing may remain but overrides, and each
# override must carry its reason (lintian shows the comment above it as N:
# lines right before the O: line).
lintian_out=$(lintian --display-info --pedantic --show-overrides "$deb" 2>/dev/null) || true
if [ "$fortified" != 1 ]; then
  # _FORTIFY_SOURCE needs the optimiser and is left out under sanitizers.
  lintian_out=$(printf '%s\n' "$lintian_out" | grep -v '^I: movri: hardening-no-fortify-functions ' || true)
fi
unexplained=$(printf '%s\n' "$lintian_out" | grep -v -E '^(N:|O:|$)' || true)
[ -z "$unexplained" ] || fail "lintian reports:"$'\n'"$unexplained"
bare=$(printf '%s\n' "$lintian_out" | awk '/^O:/ && prev !~ /^N: ./ { print } { prev = $0 }')
[ -z "$bare" ] || fail "lintian overrides without a reason:"$'\n'"$bare"

# What a tag line is, independently of the program: a line whose first
# "..." starts at its first or second character. Each is stored once, in
# order, under the run's header, in CR LF lines.
sample=$source/samples/ECO0001.JDT
expected_tags=$(tr -d '\n' <"$sample" | tr '\r' '\n' | grep -a -E '^.?\.\.\.' | awk '!seen[$0]++')
[ -n "$expected_tags" ] || fail "the sample holds no tag line"

work=$scratch/work
mkdir "$work"
cp "$sample" "$work/"
set +e
(cd "$work" && setsid -w "$root/usr/bin/MOVRISKA.EXE" ECO0001.JDT </dev/null >"$scratch/out.txt" 2>"$scratch/screen.txt")
code=$?
set -e
[ $code -eq 0 ] || fail "installed scanner exited with $code: $(cat "$scratch/out.txt")"
count=$(printf '%s\n' "$expected_tags" | wc -l)
grep -q -a "^ $count TagLines grabados!" "$scratch/screen.txt" || fail "screen lacks ' $count TagLines grabados!'"
collection=$(tr -d '\r' <"$work/PESQUIN.TXT")
header_line=$(printf '%s\n' "$collection" | grep -n -a ' - Scaned File: ECO0001.JDT$' | cut -d: -f1)
[ -n "$header_line" ] || fail "collection has no header for ECO0001.JDT"
if [ -n "$header_line" ]; then
  stored=$(printf '%s\n' "$collection" | tail -n +"$((header_line + 2))")
  [ "$stored" = "$expected_tags" ] || fail "stored tag lines differ:"$'\n'"$stored"$'\n'"expected:"$'\n'"$expected_tags"
fi
head -c 3 "$work/PESQUIN.TXT" | od -An -c | grep -q '\\r  *\\n' || fail "collection does not start with a CR LF line"

# The installed launcher, linked into a message directory with the
# installed scanner, scans every match into the one collection.
base=$scratch/base
mkdir "$base"
cp "$source"/samples/*.JDT "$base/"
ln -s "$root/usr/bin/MOVRISKA.EXE" "$root/usr/bin/MOVRIPEL.EXE" "$base/"
set +e
(cd "$base" && setsid -w ./MOVRIPEL.EXE '*.jdt' </dev/null >/dev/null 2>"$scratch/launcher.txt")
code=$?
set -e
[ $code -eq 0 ] || fail "installed launcher exited with $code"
headers=$(grep -a -c ' - Scaned File: ECO000[123].JDT' "$base/PESQUIN.TXT" || true)
[ "$headers" = 3 ] || fail "launcher run stored $headers headers, expected 3"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $(basename "$deb") installs and runs"
