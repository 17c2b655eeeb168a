#!/bin/sh
# tools/try-tintwell in a tree of its own, with a cmake that stands in for the
# build by copying the binaries built here: it says what it does before the
# build, and leaves no scratch directory behind however the program ends.
# Arguments: the script, tintwell, make-sample-target.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/tools" "$work/bin" "$work/tmp"
cp "$1" "$work/tree/tools/try-tintwell"
cat >"$work/bin/cmake" <<STAND_IN
#!/bin/sh
case "\$*" in
  *--build*)
    mkdir -p "$work/tree/build/release"
    echo "[100%] Built target tintwell"
    cp "$2" "$3" "$work/tree/build/release/" ;;
esac
STAND_IN
chmod +x "$work/bin/cmake"
status=0
fail() { echo "$*"; status=1; }

# Without a terminal the program refuses to start, with status 1.
output=$(cd "$work" && PATH="$work/bin:$PATH" TMPDIR="$work/tmp" sh tree/tools/try-tintwell </dev/null 2>&1)
ended=$?
[ "$ended" -eq 1 ] || fail "ended with $ended, not the program's 1"
first=$(printf '%s\n' "$output" | head -n 1)
case $first in Building*) ;; *) fail "the first line is not what it is doing: $first" ;; esac
printf '%s\n' "$output" | grep -q '^\[100%\]' || fail "no progress from the build shown"
[ -z "$(ls -A "$work/tmp")" ] || fail "left behind: $(ls -A "$work/tmp")"

# A signal to the script while the program runs: the directory goes all the
# same.
printf '#!/bin/sh\ntouch "%s/started"\nsleep 1\n' "$work" >"$work/tree/build/release/tintwell.slow"
cat >"$work/bin/cmake" <<STAND_IN
#!/bin/sh
case "\$*" in
  *--build*) cp "$work/tree/build/release/tintwell.slow" "$work/tree/build/release/tintwell" ;;
esac
STAND_IN
chmod +x "$work/tree/build/release/tintwell.slow"
(cd "$work" && PATH="$work/bin:$PATH" TMPDIR="$work/tmp" exec sh tree/tools/try-tintwell </dev/null >/dev/null 2>&1) &
script=$!
tries=0
while [ ! -e "$work/started" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
[ -e "$work/started" ] || fail "the program never started"
kill -TERM "$script"
wait "$script"
ended=$?
[ "$ended" -ne 0 ] || fail "a script ended by a signal gave status 0"
[ -z "$(ls -A "$work/tmp")" ] || fail "left behind after a signal: $(ls -A "$work/tmp")"
[ "$status" -eq 0 ] || printf '%s\n' "$output"
exit $status
