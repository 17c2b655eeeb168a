#!/bin/sh
# tools/test in a tree of its own, with stand-ins for tools/install-packages
# and cmake: it installs the dev group before it builds, stops when that
# fails, builds on every core, ends with the workflow's status, and tells the
# skipped tests from the passed ones, each with its reason.
# Arguments: the script.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/tools" "$work/bin"
cp "$1" "$work/tree/tools/test"
cat >"$work/tree/tools/install-packages" <<STAND_IN
#!/bin/sh
echo "install-packages \$*" >>"$work/calls"
exit \$(cat "$work/install-status")
STAND_IN
# What ctest prints and logs for five tests: two passed, one failed, one
# skipped by GoogleTest and one by a script.
cat >"$work/bin/cmake" <<STAND_IN
#!/bin/sh
echo "cmake \$* jobs=\${CMAKE_BUILD_PARALLEL_LEVEL:-unset}" >>"$work/calls"
mkdir -p build/dev/Testing/Temporary
cat >build/dev/Testing/Temporary/LastTest.log <<'LOG'
1/5 Testing: A.Passes
1/5 Test: A.Passes
Output:
----------------------------------------------------------
[ RUN      ] A.Passes
[       OK ] A.Passes (0 ms)
<end of output>
----------------------------------------------------------
2/5 Testing: B.SkipsInGoogleTest
2/5 Test: B.SkipsInGoogleTest
Output:
----------------------------------------------------------
[ RUN      ] B.SkipsInGoogleTest
/src/b_test.cpp:12: Skipped
qemu-img missing
[  SKIPPED ] B.SkipsInGoogleTest (0 ms)
<end of output>
----------------------------------------------------------
3/5 Testing: C.Fails
3/5 Test: C.Fails
Output:
----------------------------------------------------------
/src/c_test.cpp:3: Skipped
not this one's reason
<end of output>
----------------------------------------------------------
4/5 Testing: D.SkipsInAScript
4/5 Test: D.SkipsInAScript
Output:
----------------------------------------------------------
run-on-fat: SKIPPED, no FAT volume can be had here: no /usr/bin/linux.uml
<end of output>
----------------------------------------------------------
5/5 Testing: E.Passes
5/5 Test: E.Passes
Output:
----------------------------------------------------------
<end of output>
----------------------------------------------------------
LOG
cat <<'OUT'
60% tests passed, 1 tests failed out of 5

Total Test time (real) =   1.00 sec

The following tests did not run:
	  2 - B.SkipsInGoogleTest (Skipped)
	  4 - D.SkipsInAScript (Skipped)

The following tests FAILED:
	  3 - C.Fails (Failed)
OUT
exit \$(cat "$work/cmake-status")
STAND_IN
chmod +x "$work/bin/cmake" "$work/tree/tools/install-packages"
cores=$(getconf _NPROCESSORS_ONLN)

status=0
fail() { echo "$*"; status=1; }

# run INSTALL-STATUS CMAKE-STATUS [JOBS]: tools/test's output; its status in
# $ended, the calls made in $calls.
run() {
  echo "$1" >"$work/install-status"
  echo "$2" >"$work/cmake-status"
  : >"$work/calls"
  if [ $# -ge 3 ]; then
    output=$(cd "$work" && PATH="$work/bin:$PATH" CMAKE_BUILD_PARALLEL_LEVEL=$3 tree/tools/test 2>&1)
  else
    output=$(cd "$work" && PATH="$work/bin:$PATH" env -u CMAKE_BUILD_PARALLEL_LEVEL tree/tools/test 2>&1)
  fi
  ended=$?
  calls=$(cat "$work/calls")
}

run 0 8
[ "$ended" -eq 8 ] || fail "ended with $ended, not the workflow's 8"
[ "$calls" = "install-packages dev
cmake --workflow --preset test jobs=$cores" ] || fail "the calls were: $calls"
summary=$(printf '%s\n' "$output" | sed -n '/^5 tests:/,$p')
expected="5 tests: 2 passed, 1 failed, 2 skipped
  skipped: B.SkipsInGoogleTest: qemu-img missing
  skipped: D.SkipsInAScript: run-on-fat: SKIPPED, no FAT volume can be had here: no /usr/bin/linux.uml"
[ "$summary" = "$expected" ] || fail "the summary was:
$summary"
printf '%s\n' "$output" | grep -q '^The following tests did not run:' ||
  fail "ctest's own output is not shown"

run 0 0 3
[ "$ended" -eq 0 ] || fail "ended with $ended after the workflow passed"
case $calls in *"jobs=3") ;; *) fail "the jobs asked for were not kept: $calls" ;; esac

run 1 0
[ "$ended" -ne 0 ] || fail "went on though the packages could not be installed"
[ "$calls" = "install-packages dev" ] || fail "built without the packages: $calls"
exit "$status"
