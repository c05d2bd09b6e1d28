#!/bin/bash
# What the Windows build needs beyond scripts/setup is said before the work starts. In a mount
# namespace of the test's own, the restored WebView2 SDK is hidden (an empty build/third_party
# but for Brotli's sources) and so is the dotnet command that restores it:
# - scripts/test and scripts/package stop within seconds, each with one line that says what is
#   missing and how to get it, before anything is set up or built;
# - scripts/run, which builds and starts the Linux program only, goes on: it says once that the
#   Windows build is left out and why, and gets to its "no display" line (the build is already
#   there from scripts/package); given a display (an Xvfb of the namespace's own), it starts the
#   Varnel window.
# With a dotnet that cannot restore the SDK, scripts/package stops once scripts/setup has tried,
# with the line that names the restore's log, before it builds anything.
# Needs root (the mount namespace).
set -u
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}
src=$VARNEL_SOURCE_DIR

case "${1:-}" in
"")
  [ "$(id -u)" = 0 ] || skip "needs root (a mount namespace)"
  command -v dotnet >/dev/null || skip "no dotnet command to hide"
  [ -f "$src/build/third_party/brotli/c/dec/decode.c" ] || fail "Brotli's sources are missing (scripts/setup)"
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnel-prerequisites.XXXXXX") || fail "mktemp"
  rc=0
  # A network namespace too: the display the window is started on is reachable from nowhere else.
  unshare --mount --net --propagation private "$0" --inside "$scratch" || rc=$?
  # Only mount points were made in it, all gone with the namespace.
  rmdir "$scratch"
  exit "$rc"
  ;;
--inside)
  scratch=$2
  ;;
*)
  fail "usage: $0"
  ;;
esac

# Everything the test lays over the system lives in a tmpfs of its own.
mount -t tmpfs tmpfs "$scratch" || fail "no tmpfs"
third=$src/build/third_party
mkdir "$scratch/third_party"
mount --bind "$third" "$scratch/third_party" || fail "cannot keep $third"
mount -t tmpfs tmpfs "$third" || fail "cannot hide $third"
mkdir "$third/brotli"
mount --bind "$scratch/third_party/brotli" "$third/brotli" || fail "cannot put Brotli's sources back"

# A command that went on past its check would configure these builds anew without the SDK:
# read-only here, they stay as they are.
for tree in linux windows; do
  [ ! -d "$src/build/$tree" ] || mount --bind -o ro "$src/build/$tree" "$src/build/$tree" || fail "cannot protect build/$tree"
done

# An empty file that is no program laid over every dotnet program on the PATH (the files in
# $hidden, the first one's first).
: >"$scratch/no-dotnet"
hidden=()
IFS=: read -r -a path_dirs <<<"$PATH"
for dir in "${path_dirs[@]}"; do
  [ -f "$dir/dotnet" ] && [ -x "$dir/dotnet" ] || continue
  hidden+=("$(readlink -f "$dir/dotnet")")
  mount --bind "$scratch/no-dotnet" "${hidden[-1]}" || fail "cannot hide $dir/dotnet"
done
! dotnet --version >/dev/null 2>&1 || fail "dotnet still runs: $(command -v dotnet)"

# Runs COMMAND from the source tree, at most 60 s; its output in $out, exit code in $rc and
# seconds taken in $took.
run() {
  local started=$SECONDS
  rc=0
  out=$(cd "$src" && timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY "$@" 2>&1) || rc=$?
  took=$((SECONDS - started))
  [ "$rc" != 124 ] || fail "$* still ran after 60 s: $out"
}

no_dotnet="the Windows build needs the WebView2 SDK, which is restored with the dotnet command, and there is no dotnet that runs: install the .NET SDK 8.0 or newer (not a Debian package: Microsoft's dotnet-sdk-8.0 package for Debian 12, see README.md, Prerequisites)"
for name in test package; do
  echo "scripts/$name without dotnet"
  run "scripts/$name"
  [ "$rc" != 0 ] || fail "scripts/$name ended with exit code 0: $out"
  [ "$out" = "$name: $no_dotnet" ] || fail "scripts/$name said: $out"
  [ "$took" -le 10 ] || fail "scripts/$name took $took s to stop"
done

echo "scripts/run without dotnet"
run scripts/run
[ "$rc" = 1 ] || fail "scripts/run: exit code $rc, not 1 (no display): $out"
[ "$(grep -c 'Windows build' <<<"$out")" = 1 ] || fail "scripts/run did not say once that the Windows build is left out: $out"
grep -qxF "setup: the Windows build is left out: it needs the WebView2 SDK, restored with the dotnet command, and there is no dotnet that runs (the .NET SDK: README.md, Prerequisites); the Linux build needs none of it" <<<"$out" ||
  fail "scripts/run did not say why the Windows build is left out: $out"
grep -q '^run: there is no display' <<<"$out" || fail "scripts/run did not get to its start: $out"

echo "scripts/run without dotnet, on a display"
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || fail "Xvfb and xdotool are needed (scripts/setup)"
ip link set lo up
mount -t tmpfs tmpfs /tmp/.X11-unix || fail "cannot make a display folder of the namespace's own"
Xvfb :71 -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -S /tmp/.X11-unix/X71 ] && break; sleep 0.1; done
(cd "$src" && DISPLAY=:71 exec scripts/run >"$scratch/run.out" 2>&1) &
started=$!
window=$(DISPLAY=:71 timeout 60 xdotool search --sync --onlyvisible --name '^Varnel$' 2>/dev/null | head -n1)
kill "$started" 2>/dev/null
wait "$started" 2>/dev/null
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
[ -n "$window" ] || fail "scripts/run showed no Varnel window: $(cat "$scratch/run.out")"
[ "$(grep -c 'Windows build' "$scratch/run.out")" = 1 ] || fail "scripts/run on a display did not say once that the Windows build is left out"

echo "scripts/package with a dotnet that cannot restore the SDK"
printf '#!/bin/sh\n[ "$1" != --version ] || { echo 10.0.100; exit 0; }\necho "error: NuGet cannot be reached" >&2\nexit 1\n' >"$scratch/failing-dotnet"
chmod +x "$scratch/failing-dotnet"
mount --bind "$scratch/failing-dotnet" "${hidden[0]}" || fail "cannot lay a failing dotnet"
dotnet --version >/dev/null 2>&1 || fail "no dotnet to fail"
run scripts/package
sdk_version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' "$src/cmake/webview2/webview2-sdk.csproj")
[ "$rc" != 0 ] || fail "scripts/package ended with exit code 0: $out"
[ "$out" = "package: the Windows build needs the WebView2 SDK $sdk_version, which dotnet could not restore from NuGet (build/third_party/webview2-restore.log says why): run scripts/package again when NuGet can be reached" ] ||
  fail "scripts/package said: $out"
grep -q "NuGet cannot be reached" "$third/webview2-restore.log" || fail "the restore's log: $(cat "$third/webview2-restore.log")"
echo "done"
