#!/bin/bash
# Runs PROGRAM against a fresh stand-in cluster, plain and secure, and
# fails unless it exits with status 0 and writes nothing to standard error.
#   exit_quietly.sh TYRN_STANDIN PROGRAM
set -u
standin=$1
program=$2
err=$(mktemp)
trap 'rm -f "$err"' EXIT
status=0
for mode in plain secure; do
  flags=()
  [[ $mode == secure ]] && flags=(--secure)
  "$standin" "${flags[@]}" -- "$program" 2>"$err"
  rc=$?
  if ((rc != 0)) || [[ -s $err ]]; then
    echo "$mode: exit status $rc, standard error:"
    cat "$err"
    status=1
  fi
done
exit $status
