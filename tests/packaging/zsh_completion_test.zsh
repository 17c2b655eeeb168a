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

source ${0:A:h}/completion_cases.sh || exit 1
completion_common_cases
expect "tintwell --get BO" "border"
expect "tintwell --get=Bw" "--get=bw-background"
expect "tintwell --set Color_B" "color-background"
expect "tintwell --set border=Light-R" "border=light-red"
expect "tintwell --set BORDER=light_r" "BORDER=light-red"
expect "tintwell --set border=red,Rep" "border=red,reports"
expect "tintwell --palette " "ansi pc"
[[ -z $2 ]] && exit $(( failures > 0 ))

completion_images || exit 1
trap 'rm -rf $scratch' EXIT
completion_image_cases $2
exit $(( failures > 0 ))
