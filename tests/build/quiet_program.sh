#!/bin/bash
# Runs quiet_program under a stand-in with a stream, with the default
# partitions of a new topic and with --partitions 5: each run prints its
# own line on standard output and nothing else.
#
#   quiet_program.sh TYRN-STANDIN QUIET-PROGRAM
set -u
standin=$1
program=$2
expected='quiet_program: tables and streams done'
failures=0
for run in "3" "5 --partitions 5"; do
  read -r partitions options <<<"$run"
  # shellcheck disable=SC2086
  out=$("$standin" --stream /quiet/s $options -- "$program" "$partitions")
  rc=$?
  if [[ $rc != 0 || $out != "$expected" ]]; then
    echo "FAIL: partitions $partitions: status $rc, standard output:"
    printf '%s\n' "$out" | od -c | head -20
    failures=$((failures + 1))
  fi
done
((failures == 0)) && echo "quiet_program: standard output holds only the program's own line"
exit $((failures > 0))
