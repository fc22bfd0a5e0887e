#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it as a user meets it:
# its contents, version and dependencies, lintian, the menu entry and the
# AppStream metainfo, and the unpacked program started from its read-only folder
# with XDG_DATA_HOME pointed at a temporary folder, as the calling user and as
# an unprivileged one (uid 65534), for whom the installed folder is really
# read-only; and a crash of the unpacked program, whose text must name the
# source line from the debug info the package ships.
# Runs as root (CI does): it switches users and mounts in a namespace of its own.
#
#   bash tools/package-test.sh [BUILD_DIR]      (default: build)
set -uo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)" || exit 1
id=org.selvar.Selvar
sizes="16 22 24 32 48 64 128 256 512"
nobody=65534

tmp="$(mktemp -d -t selvar-package.XXXXXX)"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
chmod 755 "$tmp"  # the unprivileged runs must reach the unpacked tree

passed=0
failed=0
check() {  # check "what" command...
  local what="$1"
  shift
  if "$@" > "$tmp/check.out" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what" >&2
    sed 's/^/    /' "$tmp/check.out" >&2
  fi
}
has_line() { grep -qxF -- "$1" "$2"; }
lacks() { ! grep -q -- "$1" "$2"; }

# --- the package --------------------------------------------------------------
rm -f "$build"/selvar_*.deb
# The build looks at packaging/udev/ again; cpack alone would not.
if ! { cmake --build "$build" --target selvar selvar_packaging_files && (cd "$build" && cpack -G DEB); } > "$tmp/cpack.out" 2>&1; then
  cat "$tmp/cpack.out" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
deb="$(ls "$build"/selvar_*.deb)"
echo "package: $deb"

dpkg-deb -c "$deb" | awk '{print $1, $6}' > "$tmp/contents"
files="$tmp/files"
awk '$1 !~ /^d/ {print $2}' "$tmp/contents" > "$files"
expected=(./usr/bin/selvar ./usr/share/applications/$id.desktop ./usr/share/metainfo/$id.metainfo.xml
  ./usr/share/doc/selvar/README.md ./usr/share/doc/selvar/copyright ./usr/share/doc/selvar/changelog.gz
  ./usr/share/doc/selvar/uplot/LICENSE ./usr/share/man/man1/selvar.1.gz)
for s in $sizes; do expected+=("./usr/share/icons/hicolor/${s}x${s}/apps/$id.png"); done
for rule in "$src"/packaging/udev/*.rules; do
  [ -e "$rule" ] && expected+=("./usr/lib/udev/rules.d/$(basename "$rule")")
done
for f in "${expected[@]}"; do check "package holds $f" has_line "$f" "$files"; done
check "the program file is executable" has_line "-rwxr-xr-x ./usr/bin/selvar" "$tmp/contents"
check "nothing outside /usr" lacks '^\./[^u]' "$files"
check "one program in /usr/bin" test "$(grep -c '^\./usr/bin/' "$files")" = 1
check "one debug file, under a build ID" test "$(grep -c '^\./usr/lib/debug/' "$files")" = 1

dpkg-deb -f "$deb" Depends > "$tmp/depends"
check "dependencies from the linked libraries" grep -q 'libqt6widgets6 (>= ' "$tmp/depends"
check "libc among them" grep -q 'libc6 (>= ' "$tmp/depends"

# No error, and no warning but the one the README explains: the debug info
# the crash texts need lies in the package itself, not in a -dbg package.
expected_warnings="debug-suffix-not-dbg"
lintian --fail-on none "$deb" > "$tmp/lintian.out" 2>&1
lintian_rc=$?
grep -v 'running with root privileges' "$tmp/lintian.out" | sed 's/^/lintian: /'
check "lintian runs (exit code $lintian_rc)" test "$lintian_rc" = 0
check "lintian finds no error" lacks '^E: ' "$tmp/lintian.out"
sed -n 's/^W: [^ ]* \([^ ]*\).*/\1/p' "$tmp/lintian.out" | sort -u > "$tmp/warnings"
check "lintian warns of nothing but: $expected_warnings" \
  test -z "$(comm -23 "$tmp/warnings" <(tr ' ' '\n' <<< "$expected_warnings" | sort -u))"

# --- the unpacked tree --------------------------------------------------------
root="$tmp/root"
dpkg-deb -x "$deb" "$root"
chmod 755 "$root"
exe="$root/usr/bin/selvar"
build_id="$(readelf -n "$exe" | sed -n 's/.*Build ID: \([0-9a-f]*\)$/\1/p')"
debug_file="usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
check "the debug file is named by the program's build ID ($build_id)" test -n "$build_id" -a -f "$root/$debug_file"
check "the program is stripped" grep -q ', stripped$' <(file -b "$exe")
check "the debug file holds the line tables" grep -q ' \.debug_line ' <(objdump -h "$root/$debug_file")
check "desktop entry valid" desktop-file-validate "$root/usr/share/applications/$id.desktop"
check "metainfo valid" appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"
check "metainfo names the licence" grep -qF '<project_license>GPL-3.0-or-later AND MIT</project_license>' \
  "$root/usr/share/metainfo/$id.metainfo.xml"

# The copyright in the machine-readable format, read by Debian's own parser:
# the program GPL-3+, the uPlot it carries in its web page under uPlot's own
# notice, the QCustomPlot it links named; and that notice installed as is.
copyright_check() {
  /usr/bin/python3 - "$root/usr/share/doc/selvar/copyright" "$src/Src/resources/web/uplot/LICENSE" << 'PY'
import sys
from debian.copyright import Copyright
with open(sys.argv[1], encoding="utf-8") as f:
    c = Copyright(f, strict=True)
fail = []
if c.header.format != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
    fail.append("Format: %r" % c.header.format)
if "QCustomPlot" not in (c.header.comment or "") or "GPL-3+" not in (c.header.comment or ""):
    fail.append("the header does not name QCustomPlot and its GPL-3+")
def files(path):
    p = c.find_files_paragraph(path)
    return (p.license.synopsis, p.copyright) if p else (None, "")
for path, lic, who in [("Src/Main.cpp", "GPL-3+", "Selvar developers"),
                       ("packaging/icons/16x16/apps/org.selvar.Selvar.png", "GPL-3+", "Selvar developers"),
                       ("Src/resources/web/uplot/uPlot.iife.min.js", "Expat", "Leon Sorokin")]:
    got, holder = files(path)
    if got != lic or who not in holder:
        fail.append("%s: %s, %r (expected %s, %s)" % (path, got, holder, lic, who))
texts = {p.license.synopsis: p.license.text for p in c.all_license_paragraphs()}
for p in c.all_files_paragraphs():
    if not p.license.text and p.license.synopsis not in texts:
        fail.append("no licence text for %s" % p.license.synopsis)
if "/usr/share/common-licenses/GPL-3" not in texts.get("GPL-3+", ""):
    fail.append("GPL-3+ does not point at /usr/share/common-licenses/GPL-3")
notice = open(sys.argv[2], encoding="utf-8").read().split("\n")
body = " ".join(" ".join(notice[4:]).split())
if body != " ".join(texts.get("Expat", "").replace("\n.\n", "\n").split()):
    fail.append("the Expat text is not uPlot's notice")
for line in fail:
    print(line)
sys.exit(1 if fail else 0)
PY
}
check "copyright machine-readable, program GPL-3+, uPlot Expat, QCustomPlot named" copyright_check
check "uPlot's notice installed as it is in the source" \
  cmp "$root/usr/share/doc/selvar/uplot/LICENSE" "$src/Src/resources/web/uplot/LICENSE"
check "menu name" has_line "Name=Селвар" "$root/usr/share/applications/$id.desktop"
check "menu icon" has_line "Icon=$id" "$root/usr/share/applications/$id.desktop"
for s in $sizes; do
  check "icon ${s}x${s} has that size" grep -q "PNG image data, $s x $s," \
    <(file "$root/usr/share/icons/hicolor/${s}x${s}/apps/$id.png")
done

version_line="$("$exe" --version)"
from_program="$(sed -n 's/^Селвар v \([0-9.]*\) (билд \([0-9]*\))$/\1+build\2/p' <<< "$version_line")"
check "package version $(dpkg-deb -f "$deb" Version) is the program's ($version_line)" \
  test "$(dpkg-deb -f "$deb" Version)" = "$from_program"

find "$root" -printf '%M %u %s %T@ %p\n' | sort > "$tmp/tree.before"

# --- runs of the unpacked program ---------------------------------------------
wait_ready() {  # until the program catches SIGTERM, that is its start-up is done
  local pid=$1
  for _ in $(seq 300); do
    [ -r "/proc/$pid/status" ] || return 1
    local mask
    mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status")
    (((0x$mask >> 14) & 1)) && return 0
    sleep 0.1
  done
  return 1
}

start_xvfb() {
  for n in $(seq 70 99); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp > "$tmp/xvfb.out" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && { display=":$n"; return 0; }
      sleep 0.1
    done
    kill "$xvfb_pid" 2> /dev/null
    xvfb_pid=""
  done
  return 1
}

# The session buses libdbus started for an X display: the dbus-launch
# processes that were given that DISPLAY.
buses_of() {
  local p
  for p in $(pgrep -x dbus-launch); do
    tr '\0' '\n' < "/proc/$p/environ" 2> /dev/null | grep -qxF "DISPLAY=$1" && echo "$p"
  done
}

# run_case NAME USER PLATFORM: starts the program with its own HOME and
# XDG_DATA_HOME; on xcb it raises the first threshold with the arrow key
# before the end, which must save Setting.ini at exit.
run_case() {
  local name=$1 user=$2 platform=$3
  local home="$tmp/$name-home" data="$tmp/$name-data"
  mkdir -p "$home/run" "$data"
  chmod 700 "$home/run"
  local as=()
  if [ "$user" = nobody ]; then
    chown -R "$nobody:$nobody" "$home" "$data"
    as=(setpriv --reuid=$nobody --regid=$nobody --clear-groups --)
    check "$name: the installed folder is read-only for the user" \
      bash -c "! ${as[*]} touch '$root/usr/bin/probe' 2> /dev/null"
  fi
  # No session bus: libdbus would start one for the X display (dbus-x11)
  # that outlives the run.
  local env=(HOME="$home" XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM="$platform"
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/selvar-test-session-bus NO_AT_BRIDGE=1)
  [ "$platform" = xcb ] && env+=(DISPLAY="$display")

  check "$name: --help names the data folder" grep -qF "$data/selvar/" \
    <(env -i PATH="$PATH" "${env[@]}" "${as[@]}" "$exe" --help)

  (cd / && exec env -i PATH="$PATH" "${env[@]}" "${as[@]}" "$exe" > "$tmp/$name.out" 2>&1) &
  local pid=$!
  if ! wait_ready $pid; then
    failed=$((failed + 1))
    echo "FAIL: $name: the program did not start" >&2
    cat "$tmp/$name.out" >&2
    kill -KILL $pid 2> /dev/null
    wait $pid 2> /dev/null
    return
  fi
  passed=$((passed + 1))
  if [ "$platform" = xcb ]; then
    local win=""
    for _ in $(seq 100); do
      win=$(DISPLAY=$display xdotool search --onlyvisible --class selvar 2> /dev/null | head -1)
      [ -n "$win" ] && break
      sleep 0.1
    done
    check "$name: the main window is shown" test -n "$win"
    # The window lies at (0, 0) without a window manager; the menu bar takes
    # what its height has beyond the 682 pixels of the client area. The first
    # threshold spin is at (372, 4) there, 96 x 28.
    local height
    height=$(DISPLAY=$display xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
    DISPLAY=$display xdotool mousemove 420 $((${height:-682} - 682 + 18)) click 1 sleep 0.3 key Up sleep 0.3
  fi
  kill -TERM $pid
  wait $pid
  local rc=$?
  check "$name: exit code 0 on SIGTERM (was $rc)" test $rc = 0
  check "$name: data folder made" test -d "$data/selvar"
  if [ "$platform" = xcb ]; then
    check "$name: Setting.ini saved in the data folder" grep -q 'd1_Limit' "$data/selvar/Setting.ini"
    check "$name: no session bus started for the display" test -z "$(buses_of "$display")"
  else
    check "$name: nothing written without a change" test -z "$(ls -A "$data/selvar")"
  fi
  check "$name: nothing in HOME's default data folder" test ! -e "$home/.local"
  find "$root" -printf '%M %u %s %T@ %p\n' | sort > "$tmp/tree.after"
  check "$name: the installed tree is unchanged" diff "$tmp/tree.before" "$tmp/tree.after"
}

run_case root-offscreen "$(id -un)" offscreen
run_case nobody-offscreen nobody offscreen
if command -v Xvfb > /dev/null && command -v xdotool > /dev/null && start_xvfb; then
  run_case root-window "$(id -un)" xcb
  run_case nobody-window nobody xcb
else
  failed=$((failed + 1))
  echo "FAIL: no Xvfb/xdotool for the runs that change a threshold" >&2
fi

# A data folder that cannot be made: a file stands where it should be.
printf 'keep me' > "$tmp/blocker"
env -i PATH="$PATH" HOME="$tmp" XDG_DATA_HOME="$tmp/blocker" QT_QPA_PLATFORM=offscreen "$exe" > "$tmp/blocked.out" 2>&1
rc=$?
check "data folder that cannot be made: exit code 1 (was $rc)" test $rc = 1
check "data folder that cannot be made: one line names it" \
  test "$(grep -c "$tmp/blocker/selvar/" "$tmp/blocked.out")" = 1 -a "$(wc -l < "$tmp/blocked.out")" = 1
check "data folder that cannot be made: the file in its way is kept" test "$(cat "$tmp/blocker")" = "keep me"

# A crash of the unpacked program: its text must name a source file and line,
# which the stripped program finds only in the package's debug file, looked up
# by build ID in /usr/lib/debug. A mount namespace lays the unpacked usr/lib
# over /usr/lib; a process namespace of its own holds the restarted copy and
# ends whatever is left with it.
crash_run() {  # crash_run EXE DATA_HOME: inside the namespaces
  local exe=$1 data=$2
  mount -t overlay selvar-package -o "lowerdir=${exe%/bin/selvar}/lib:/usr/lib" /usr/lib || return 1
  (cd / && exec env -i PATH="$PATH" HOME="$data" XDG_DATA_HOME="$data" QT_QPA_PLATFORM=offscreen "$exe" > /dev/null 2>&1) &
  local pid=$!
  wait_ready $pid || return 1
  kill -SEGV $pid
  wait $pid
  # The restarted copy: ready once it catches SIGTERM again, then ended.
  for _ in $(seq 300); do
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/exe" 2> /dev/null)" = "$exe" ] || continue
      wait_ready "${p#/proc/}" && kill -TERM "${p#/proc/}" || return 1
      for _ in $(seq 100); do
        [ -e "$p" ] || return 0
        sleep 0.1
      done
      return 1
    done
    sleep 0.1
  done
  return 1
}
crash_data="$tmp/crash-data"
mkdir -p "$crash_data"
if unshare --mount --propagation private --pid --fork --mount-proc \
  bash -c "$(declare -f wait_ready crash_run); crash_run \"\$@\"" _ "$exe" "$crash_data" > "$tmp/crash.out" 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL: crash run of the unpacked program in its namespaces" >&2
  cat "$tmp/crash.out" >&2
fi
crash_text="$(cat "$crash_data"/selvar/Crash__*.txt 2> /dev/null)"
check "crash text names the source line (${crash_text%%$'\r'*})" \
  grep -qE "Строка: [1-9][0-9]*; Файл '[A-Za-z0-9_]+\.cpp'" <<< "$crash_text"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
