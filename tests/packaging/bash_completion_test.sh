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
expect "tintwell --qu" "--quiet"
expect "tintwell --image c.img --fi" "--find"
expect "tintwell --partition " ""

# Inside an image ($2, the program, lists what it holds): its directories
# after -C, its FAT partitions after --partition; a virtual machine's disk,
# nothing.
[[ -z $2 ]] && exit $status
program=$2
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
export PATH="$PATH:/usr/sbin:/sbin" MTOOLS_SKIP_CHECK=1
cd "$scratch" || exit 1
if ! { mkfs.fat -C c.img 1440 && mmd -i c.img ::/GAMES ::/GAMES/VORLUND ::/OLD &&
       truncate -s 40M p.img &&
       printf 'start=2048,size=20480,type=6\nstart=22528,size=20480,type=b\n' | sfdisk -q p.img &&
       mkfs.fat -C p1 10240 && dd if=p1 of=p.img bs=512 seek=2048 conv=notrunc status=none &&
       qemu-img convert -O qcow2 c.img c.qcow2; } >/dev/null 2>&1; then
    echo "the images could not be made"
    exit 1
fi
expect "$program --image c.img -C /G" "/GAMES /GAMES/VORLUND"
expect "$program --image=c.img --get -C g" "GAMES GAMES/VORLUND"
expect "$program --image c.img -nC /o" "/OLD"
expect "$program --image c.img -C /nothing" ""
expect "$program --image p.img --partition " "1 2"
expect "$program --image p.img --partition 1 -C /" "/"
expect "$program --image p.img --partition=2 -C /" ""
expect "$program --image c.qcow2 -C /" ""
expect "$program --image c.qcow2 --partition " ""
exit $status
