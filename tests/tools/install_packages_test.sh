#!/bin/sh
# tools/install-packages with stand-ins for dpkg, dpkg-query, apt-get and sudo
# that log what they are asked, and apt's package lists in a directory of
# the test's (through APT_CONFIG): what is installed, how, and when nothing
# is asked at all. Runs as another user are made with setpriv, as root.
# Arguments: the script.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/tree/tools" "$work/bin" "$work/npm" "$work/lists"
cp "$1" "$work/tree/tools/install-packages"
cat >"$work/tree/tools/packages" <<'LIST'
# a comment, and a group over two lines
dev cmake libgtest-dev
dev mtools
arm libgtest-dev:arm64
web ?npm
LIST
echo "Dir::State::lists \"$work/lists/\";" >"$work/apt.conf"

cat >"$work/bin/dpkg" <<STAND_IN
#!/bin/sh
echo "dpkg \$*" >>"$work/calls"
[ "\$1" = --print-architecture ] && echo amd64
exit 0
STAND_IN
# As dpkg-query -W does: every installed instance of a name without an
# architecture, the one asked for with one; a failure for unknown names.
cat >"$work/bin/dpkg-query" <<STAND_IN
#!/bin/sh
status=0
for name; do
  case \$name in -*) continue ;; esac
  found=0
  while read -r entry; do
    case \$name in
      *:*) [ "\$entry" = "\$name" ] ;;
      *) [ "\${entry%%:*}" = "\$name" ] ;;
    esac && { echo "installed \$entry"; found=1; }
  done <"$work/installed"
  [ \$found = 1 ] || { echo "dpkg-query: no packages found matching \$name" >&2; status=1; }
done
exit \$status
STAND_IN
# An install fails while the lists are old (marked by a file), until an
# update has run.
cat >"$work/bin/apt-get" <<STAND_IN
#!/bin/sh
echo "apt-get \$*" >>"$work/calls"
[ "\$1" = update ] && rm -f "$work/old-lists"
[ "\$1" = install ] && [ -e "$work/old-lists" ] && exit 100
exit 0
STAND_IN
printf '#!/bin/sh\necho "sudo $*" >>"%s/calls"\n' "$work" >"$work/bin/sudo"
printf '#!/bin/sh\nexit 0\n' >"$work/npm/npm"
chmod -R a+rX "$work"
chmod 755 "$work"/bin/* "$work/npm/npm" "$work/tree/tools/install-packages"

status=0
fail() { echo "$*"; status=1; }
root=0
[ "$(id -u)" -eq 0 ] && root=1

# check NAME USER TERMINAL ANSWER GROUPS EXPECTED-STATUS EXPECTED-CALLS
#   USER: root or other; TERMINAL: yes or no; ANSWER: what is typed, if asked;
#   the calls are those of apt-get, sudo and dpkg but --print-architecture,
#   one a line. Set beforehand: $work/installed, $work/lists, extra PATH.
check() {
  name=$1 user=$2 terminal=$3 answer=$4 groups=$5 expected=$6 calls=$7
  if [ "$root" -eq 0 ] && [ "$user" = root ]; then
    echo "skipped, not root: $name"
    return
  fi
  : >"$work/calls"
  chmod 666 "$work/calls"
  command="cd '$work/tree' && PATH='$work/bin:${extra_path:-}$PATH' APT_CONFIG='$work/apt.conf' tools/install-packages $groups"
  as=""
  [ "$user" = other ] && [ "$root" -eq 1 ] && as="setpriv --reuid 65534 --regid 65534 --clear-groups"
  if [ "$terminal" = yes ]; then
    output=$(printf '%s\n' "$answer" | $as script -qec "$command" /dev/null 2>&1)
  else
    output=$($as sh -c "$command" </dev/null 2>&1)
  fi
  ended=$?
  [ "$ended" -eq "$expected" ] || fail "$name: status $ended, not $expected: $output"
  got=$(grep -v '^dpkg --print-architecture$' "$work/calls")
  [ "$got" = "$calls" ] || fail "$name: the calls were
$got
not
$calls"
  last_output=$output
}

install="apt-get install -y -qq --no-install-recommends"
touch "$work/lists/deb_dists_bookworm_main_binary-amd64_Packages"

printf 'cmake:amd64\nlibgtest-dev:amd64\nmtools:amd64\n' >"$work/installed"
check "all there, as root" root no "" dev 0 ""
[ -z "$last_output" ] || fail "all there, yet it printed: $last_output"
check "all there, as another user" other no "" dev 0 ""

# The machine's own instance of a multiarch package is not the arm64 one.
check "the arm64 one missing" root no "" arm 0 "$install libgtest-dev:arm64"
echo libgtest-dev:arm64 >>"$work/installed"
check "the arm64 one there" root no "" arm 0 ""

printf 'cmake:amd64\nlibgtest-dev:arm64\n' >"$work/installed"
check "missing, as root" root no "" dev 0 "$install libgtest-dev mtools"
check "missing, --update" root no "" "--update dev" 0 "apt-get update -qq
$install libgtest-dev mtools"
touch "$work/old-lists"
check "missing, the lists grown old" root no "" dev 0 "$install libgtest-dev mtools
apt-get update -qq
$install libgtest-dev mtools"

check "another user, no terminal" other no "" dev 1 ""
case $last_output in
  *"sudo $install libgtest-dev mtools"*) ;;
  *) fail "another user without a terminal is not told the command: $last_output" ;;
esac
check "another user says no" other yes n dev 1 ""
check "another user says y" other yes y dev 0 "sudo tools/install-packages dev"
check "another user says y, --update" other yes y "--update dev" 0 \
  "sudo tools/install-packages --update dev"

extra_path="$work/npm:"
check "npm found: not asked" root no "" web 0 ""
extra_path=""
if ! PATH="$work/bin:$PATH" command -v npm >/dev/null 2>&1; then
  check "no npm: asked of apt" root no "" web 0 "$install npm"
fi

rm -f "$work"/lists/*
check "no lists yet, as root" root no "" dev 0 "apt-get update -qq
$install libgtest-dev mtools"
check "no lists yet, another user" other no "" dev 1 ""
case $last_output in
  *"sudo apt-get update && sudo $install libgtest-dev mtools"*) ;;
  *) fail "the command shown fetches no lists: $last_output" ;;
esac

check "no such group" root no "" nonesuch 2 ""
exit "$status"
