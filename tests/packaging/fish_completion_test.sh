#!/bin/bash
# fish's own completion machinery (complete -C) on the completion file ($1):
# what it offers is what the bash completion offers, but that fish keeps
# the case and the '_' the user typed. Given the program ($2), the image's
# directories and partitions too.
fish=$(command -v fish) || { echo "fish missing"; exit 1; }
completion=$(realpath "$1")
status=0
expect() {
    local line=$1 want=$2 got
    got=$("$fish" --no-config -c "source $completion; complete -C \$argv[1]" "$line" 2>&1 |
          cut -f1 | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$want" ]]; then
        echo "\"$line\": got \"$got\", want \"$want\""
        status=1
    fi
}
source "$(dirname "$0")/completion_cases.sh" || exit 1
completion_common_cases
expect "tintwell --get BO" "BOrder"
expect "tintwell --set Color_B" "Color_Background="
expect "tintwell --set border=Light-R" "border=Light-Red"
expect "tintwell --set BORDER=light_r" "BORDER=light_red"
expect "tintwell --set border=red,Rep" "border=red,Reports="
expect "tintwell --palette " "ansi pc"
[[ -z $2 ]] && exit $status

completion_images || exit 1
trap 'rm -rf "$scratch"' EXIT
completion_image_cases "$2"
exit $status
