#!/usr/bin/env bash
# The bash completion of binrepack: bash -n, `complete -p binrepack` after sourcing it, and what
# it completes for a table of command lines typed so far.
#   bash_completion_test.sh COMPLETION-FILE BINREPACK
set -u
completion=$1 exe=$2
status=0
bash -n "$completion" || { echo "FAIL: bash -n"; exit 1; }
# shellcheck disable=SC1090
source "$completion"
complete -p binrepack >/dev/null || { echo "FAIL: complete -p binrepack"; exit 1; }
# "WORDS|EXPECTED": the words typed (the last one being completed), the completions wanted.
cases=(
  "binrepack un|unpack"
  "binrepack p|pack patch"
  "binrepack tim im|import"
  "binrepack disc re|replace"
  "binrepack pack --no|--no-backup"
  "binrepack status --exit|--exit-code"
  "binrepack help tim e|export"
)
for case in "${cases[@]}"; do
  read -r -a COMP_WORDS <<<"${case%%|*}"
  [[ ${case%%|*} == *" " ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$exe
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _binrepack
  got="${COMPREPLY[*]}"
  if [[ $got == "${case#*|}" ]]; then
    echo "ok: '${case%%|*}' -> $got"
  else
    echo "FAIL: '${case%%|*}' -> '$got', wanted '${case#*|}'"
    status=1
  fi
done
exit "$status"
