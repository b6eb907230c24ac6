#!/bin/bash
# The JSON exerciser against the tables tyrn-standin --json-tables makes,
# plain and secure: given the location server from the clusters file it
# prints its progress lines in order and ends with "jsoncrud done.", status
# 0. Without input, or without a cluster it can reach (here: no settings),
# it ends with -1 and says why.
# Usage: jsoncrud_test.sh PATH-TO-tyrn-standin PATH-TO-jsoncrud
set -u
standin=$1
jsoncrud=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expected='Enter QARN IPs(<ip:port>[,<ip:port]: puts done. waiting for callbacks...
gets done
gets with projections done
scan got 7, exp 7 scan done.
scanSS got 3, exp 3 scan range done.
delete done.
checkandput: (err put) -  (0 1) 
re checkandput : (err put) -  (0 0)
checkAndPut done.
mcf put done. waiting for callback...
scan got 1, exp 1 
scan with proj got 1, exp 1 
mcf 2 put done. waiting for callback...
mcf 3 put done. waiting for callback...
multiCF done.
checkandput: (err put) -  (0 1) 
re checkandput : (err put) -  (0 0)
checkAndPut done.
multiCF CaP done.
mcf put done. waiting for callback...
Nested multiCF done.
jsoncrud done.'

# Blank lines before the server list are skipped.
inside='line=$(cat "$TYRN_HOME/conf/tyrn-clusters.conf"); printf "\n\n%s\n" "${line##* }" | "$JSONCRUD"'
for mode in plain secure; do
  opts=(--json-tables)
  [[ $mode == secure ]] && opts+=(--secure)
  JSONCRUD=$jsoncrud timeout 300 "$standin" "${opts[@]}" -- bash -c "$inside" > "$out" 2>/dev/null
  rc=$?
  [[ $rc == 0 ]] || fail "$mode: status $rc"
  diff <(echo "$expected") "$out" > /dev/null || {
    fail "$mode: output differs"
    diff <(echo "$expected") "$out"
  }
done

TYRN_HOME=/nonexistent "$jsoncrud" < /dev/null > "$out" 2>/dev/null
rc=$?
[[ $rc == 255 ]] || fail "no input: status $rc"
grep -q 'ERROR: Unable to parse input qarns. Erroring out -1.' "$out" || fail "no input: $(cat "$out")"

echo "127.0.0.1:1" | TYRN_HOME=/nonexistent "$jsoncrud" > "$out" 2>/dev/null
rc=$?
[[ $rc == 255 ]] || fail "no cluster: status $rc"
grep -q 'ERROR: Cannot connect to db cluster 127.0.0.1:1' "$out" || fail "no cluster: $(cat "$out")"

if [[ $failures == 0 ]]; then echo "jsoncrud: all checks passed"; fi
exit $((failures > 0))
