#!/bin/bash
# The completion offers names as the program reads them: "tintwell --set
# Bor<Tab>" completes as "tintwell --set bor<Tab>" does.
source "$1" || exit 1
status=0
expect() {
    local line=$1 want=$2
    COMP_LINE=$line COMP_POINT=${#line} COMP_WORDBREAKS=$' \t\n"'"'"'><;|&('
    _tintwell
    local got="${COMPREPLY[*]}"
    if [[ $got != "$want" ]]; then
        echo "\"$line\": got \"$got\", want \"$want\""
        status=1
    fi
}
source "$(dirname "$0")/completion_cases.sh" || exit 1
completion_common_cases
expect "tintwell --get BO" "border"
expect "tintwell --get=Bw" "--get=bw-background"
expect "tintwell --set Color_B" "color-background="
expect "tintwell --set border=Light-R" "border=light-red"
expect "tintwell --set BORDER=light_r" "BORDER=light-red"
expect "tintwell --set Bw-Background=Light-b" "Bw-Background=light-blue"
expect "tintwell --get=emphasis,Fo" "--get=emphasis,foreground"
expect "tintwell --set border=red,Rep" "border=red,reports="
expect "tintwell --ima" "--image"

# Inside an image ($2, the program, lists what it holds): its directories
# after -C, its FAT partitions after --partition; a virtual machine's disk,
# nothing.
[[ -z $2 ]] && exit $status
completion_images || exit 1
trap 'rm -rf "$scratch"' EXIT
completion_image_cases "$2"
exit $status
