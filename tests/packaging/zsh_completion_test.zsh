#!/bin/zsh -f
# zsh's completion system, driven through a pseudo-terminal (zpty) as a user
# at the line editor would: the completion file's directory ($1) on fpath,
# and what each Tab offers compared with what the bash completion offers.
# Given the program ($2), the image's directories and partitions too.
zmodload zsh/zpty || { print "no zpty"; exit 1 }
completions=${1:A}
integer failures=0

# The words a Tab after line offers, sorted, in a shell started afresh.
offered() {
  zpty tabbed zsh -f -i
  zpty -w tabbed "PS1= RPS1=; fpath=(${(q)completions} \$fpath); autoload -Uz compinit; compinit -u -D"
  zpty -w tabbed "zstyle ':completion:*' list-grouped false; zstyle ':completion:*' insert-tab false"
  # Each word offered on a line of its own, between two lines of a NUL.
  zpty -w tabbed 'compadd() {
    if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
    local -a hits; builtin compadd -A hits "$@"
    local hit; for hit in $hits; do print -r -- "offered:$IPREFIX$hit"; done
    builtin compadd "$@"
  }'
  zpty -w tabbed 'marker() { print -r -- $'"'"'\0'"'"' }; compprefuncs=(marker); comppostfuncs=(marker exit)'
  zpty -w tabbed "bindkey '^I' complete-word; bindkey '^M' undefined; bindkey '^J' undefined"
  zpty -n -w tabbed "$1"$'\t'
  local text=
  zpty -r tabbed text $'*\0*\0' || { zpty -d tabbed; print "(no answer)"; return }
  zpty -d tabbed
  local -a words=(${(f)${text//$'\r'/}})
  words=(${(M)words:#offered:*})
  print -r -- ${(j: :)${(ou)words#offered:}}
}

expect() {
  local got=$(offered $1)
  if [[ $got != $2 ]]; then
    print -r -- "\"$1\": got \"$got\", want \"$2\""
    failures+=1
  fi
}

expect "tintwell --get bo" "border"
expect "tintwell --get BO" "border"
expect "tintwell --get=Bw" "--get=bw-background"
expect "tintwell --set Color_B" "color-background"
expect "tintwell --set border=Light-R" "border=light-red"
expect "tintwell --set BORDER=light_r" "BORDER=light-red"
expect "tintwell --get border,rep" "border,reports"
expect "tintwell --set border=red,Rep" "border=red,reports"
expect "tintwell --set border=mauve" ""
expect "tintwell --rest" "--restore"
expect "tintwell --set border=1 --dry" "--dry-run"
expect "tintwell --qu" "--quiet"
expect "tintwell --image c.img --parti" "--partition"
expect "tintwell --image c.img --fi" "--find"
expect "tintwell --palette " "ansi pc"
expect "tintwell --partition " ""
[[ -z $2 ]] && exit $(( failures > 0 ))

program=$2
scratch=$(mktemp -d) || exit 1
trap 'rm -rf $scratch' EXIT
export PATH="$PATH:/usr/sbin:/sbin" MTOOLS_SKIP_CHECK=1
cd $scratch || exit 1
if ! { mkfs.fat -C c.img 1440 && mmd -i c.img ::/GAMES ::/GAMES/VORLUND ::/OLD &&
       truncate -s 40M p.img &&
       printf 'start=2048,size=20480,type=6\nstart=22528,size=20480,type=b\n' | sfdisk -q p.img &&
       mkfs.fat -C p1 10240 && dd if=p1 of=p.img bs=512 seek=2048 conv=notrunc status=none &&
       qemu-img convert -O qcow2 c.img c.qcow2 } >/dev/null 2>&1; then
  print "the images could not be made"
  exit 1
fi
expect "$program --image c.img -C /G" "/GAMES /GAMES/VORLUND"
expect "$program --image=c.img --get -C g" "GAMES GAMES/VORLUND"
expect "$program --image c.img -C /nothing" ""
expect "$program --image p.img --partition " "1 2"
expect "$program --image p.img --partition 1 -C /" "/"
expect "$program --image c.qcow2 -C /" ""
expect "$program --image c.qcow2 --partition " ""
exit $(( failures > 0 ))
