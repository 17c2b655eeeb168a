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
expect "tintwell --get bo" "border"
expect "tintwell --get BO" "border"
expect "tintwell --get=Bw" "--get=bw-background"
expect "tintwell --set Color_B" "color-background="
expect "tintwell --set border=Light-R" "border=light-red"
expect "tintwell --set BORDER=light_r" "BORDER=light-red"
expect "tintwell --set Bw-Background=Light-b" "Bw-Background=light-blue"
expect "tintwell --set color-background=wh" "color-background=white"
expect "tintwell --get border,rep" "border,reports"
expect "tintwell --get=emphasis,Fo" "--get=emphasis,foreground"
expect "tintwell --rest" "--restore"
expect "tintwell --set border=1 --dry" "--dry-run"
expect "tintwell --set border=red,Rep" "border=red,reports="
expect "tintwell --set border=mauve" ""
expect "tintwell --ima" "--image"
expect "tintwell --image c.img --parti" "--partition"
expect "tintwell --image c.img --partition 5" "5"
exit $status
