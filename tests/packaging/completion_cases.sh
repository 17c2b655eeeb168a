# Shared by the completion tests of bash, zsh and fish: what every shell's
# completion offers alike, through its own expect; the images, made in a
# scratch directory that becomes the current one (an image with
# directories, a disk with two FAT partitions, a VHD and a virtual
# machine's disk of the first), and what every shell's completion offers of
# them. The caller removes $scratch at its end (zsh would run an EXIT trap
# set here as soon as the function returns).

completion_common_cases() {
    expect "tintwell --get bo" "border"
    expect "tintwell --get border,rep" "border,reports"
    expect "tintwell --set color-background=wh" "color-background=white"
    expect "tintwell --set border=mauve" ""
    expect "tintwell --rest" "--restore"
    expect "tintwell --set border=1 --dry" "--dry-run"
    expect "tintwell --qu" "--quiet"
    expect "tintwell --image c.img --parti" "--partition"
    expect "tintwell --image c.img --fi" "--find"
    expect "tintwell --partition " ""
}

completion_images() {
    scratch=$(mktemp -d) || return 1
    export PATH="$PATH:/usr/sbin:/sbin" MTOOLS_SKIP_CHECK=1
    cd "$scratch" || return 1
    if ! { mkfs.fat -C c.img 1440 && mmd -i c.img ::/GAMES ::/GAMES/VORLUND ::/OLD &&
           truncate -s 40M p.img &&
           printf 'start=2048,size=20480,type=6\nstart=22528,size=20480,type=b\n' |
               sfdisk -q p.img &&
           mkfs.fat -C p1 10240 && dd if=p1 of=p.img bs=512 seek=2048 conv=notrunc status=none &&
           qemu-img convert -O qcow2 c.img c.qcow2 && qemu-img convert -O vpc c.img c.vhd; } \
           >/dev/null 2>&1; then
        echo "the images could not be made"
        return 1
    fi
}

# $1: the program, which lists what an image holds.
completion_image_cases() {
    expect "$1 --image c.img -C /G" "/GAMES /GAMES/VORLUND"
    expect "$1 --image=c.img --get -C g" "GAMES GAMES/VORLUND"
    expect "$1 --image c.img -nC /o" "/OLD"
    expect "$1 --image c.img -C /nothing" ""
    expect "$1 --image p.img --partition " "1 2"
    expect "$1 --image p.img --partition 1 -C /" "/"
    expect "$1 --image p.img --partition=2 -C /" ""
    expect "$1 --image c.vhd -C /g" "/GAMES /GAMES/VORLUND"
    expect "$1 --image c.qcow2 -C /" ""
    expect "$1 --image c.qcow2 --partition " ""
}
