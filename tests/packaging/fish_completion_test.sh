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
expect "tintwell --get bo" "border"
expect "tintwell --get BO" "BOrder"
expect "tintwell --set Color_B" "Color_Background="
expect "tintwell --set border=Light-R" "border=Light-Red"
expect "tintwell --set BORDER=light_r" "BORDER=light_red"
expect "tintwell --set color-background=wh" "color-background=white"
expect "tintwell --get border,rep" "border,reports"
expect "tintwell --set border=red,Rep" "border=red,Reports="
expect "tintwell --set border=mauve" ""
expect "tintwell --rest" "--restore"
expect "tintwell --set border=1 --dry" "--dry-run"
expect "tintwell --qu" "--quiet"
expect "tintwell --image c.img --parti" "--partition"
expect "tintwell --image c.img --fi" "--find"
expect "tintwell --palette " "ansi pc"
expect "tintwell --partition " ""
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
expect "$program --image c.img -C /nothing" ""
expect "$program --image p.img --partition " "1 2"
expect "$program --image p.img --partition 1 -C /" "/"
expect "$program --image c.qcow2 -C /" ""
expect "$program --image c.qcow2 --partition " ""
exit $status
