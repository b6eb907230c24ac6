#!/bin/bash
# tyrn-standin runs a command against a fresh cluster, hands it the
# cluster's files and settings, passes its status on and leaves nothing
# behind; a secure one hands it an ordinary user's ticket unless asked for
# a proxy's. Usage: tyrn_standin_test.sh PATH-TO-tyrn-standin ACTING-PROBE
set -u
standin=$1
probe=$2
unset TYRN_HOME TYRN_KEYFILE_KEY TYRN_TICKETFILE_LOCATION
seen=$(mktemp)
trap 'rm -f "$seen"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Inside: checks the environment, records the home and the location
# server, and exits with what the checks found.
inside='
  set -u
  line=$(cat "$TYRN_HOME/conf/tyrn-clusters.conf") || exit 10
  echo "$TYRN_HOME ${line##* }" > "$SEEN"
  [[ $line =~ $LINE ]] || { echo "line: $line"; exit 11; }
  hostport=${line##* }
  exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}" || exit 12
  exec 3>&-
  [[ -f $TYRN_HOME/conf/dbclient.conf && ! -s $TYRN_HOME/conf/dbclient.conf ]] || exit 18
  if [[ $SECURE == yes ]]; then
    [[ $TYRN_KEYFILE_KEY =~ ^[0-9a-f]{64}$ ]] || exit 13
    [[ $TYRN_TICKETFILE_LOCATION == "$TYRN_HOME"/* ]] || exit 14
    [[ $(stat -c %a "$TYRN_TICKETFILE_LOCATION") == 600 ]] || exit 15
    [[ -s $TYRN_TICKETFILE_LOCATION ]] || exit 16
  else
    [[ -z ${TYRN_KEYFILE_KEY:-} && -z ${TYRN_TICKETFILE_LOCATION:-} ]] || exit 17
  fi
  exit 0'

check_run() {  # name, expected line pattern, secure, tyrn-standin options...
  local name=$1 pattern=$2 secure=$3
  shift 3
  SEEN=$seen LINE=$pattern SECURE=$secure "$standin" "$@" -- bash -c "$inside"
  local rc=$?
  [[ $rc == 0 ]] || fail "$name: the command found a fault ($rc)"
  read -r home hostport < "$seen"
  [[ -n $home && ! -e $home ]] || fail "$name: $home is left behind"
  if (exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}") 2>/dev/null; then
    fail "$name: the location server at $hostport still listens"
  fi
}

check_run plain '^standin 127\.0\.0\.2:[0-9]+$' no
check_run secure '^standin secure=true 127\.0\.0\.1:[0-9]+$' yes --secure --local --nodes 2

check_status() {  # name, expected status, tyrn-standin arguments...
  local name=$1 want=$2
  shift 2
  "$standin" "$@" 2>/dev/null
  local rc=$?
  [[ $rc == "$want" ]] || fail "$name: status $rc, not $want"
}
check_status "exit code" 7 -- sh -c 'exit 7'
check_status "json tables" 0 --json-tables -- true
check_status "signal" 143 -- sh -c 'kill -TERM $$'
check_status "missing command" 127 -- /nonexistent/command
check_status "no command" 125 --
check_status "no nodes" 125 --nodes 0 -- true
check_status "unknown option" 125 --nodez 2 -- true
check_status "volume without a name" 125 --volume -- true
check_status "volume name taken" 125 --volume tyrn.cluster.root -- true
check_status "volumes" 0 --volume vol.x --volume vol.y -- true
check_status "streams" 0 --stream /demo/s --stream /demo/t -- true
check_status "stream taken" 125 --stream /demo/s --stream /demo/s -- true
check_status "stream without a path" 125 --stream -- true
check_status "partitions" 0 --stream /demo/s --partitions 4096 -- true
check_status "no partitions" 125 --stream /demo/s --partitions 0 -- true
check_status "too many partitions" 125 --stream /demo/s --partitions 4097 -- true
check_status "partitions not a number" 125 --stream /demo/s --partitions 5x -- true
check_status "proxy ticket without security" 125 --proxy-ticket -- true

# --help prints the synopsis and a line for every option, on standard
# output, and starts nothing.
for flag in --help -h; do
  out=$("$standin" "$flag" 2>/dev/null)
  rc=$?
  [[ $rc == 0 ]] || fail "$flag: status $rc, not 0"
  [[ $out == "usage: tyrn-standin "* ]] || fail "$flag: no synopsis first"
  for option in --nodes --local --secure --proxy-ticket --volume --json-tables --stream \
    --partitions; do
    grep -q -- "^  $option " <<<"$out" || fail "$flag: $option is not described"
  done
done

check_ticket() {  # name, expected probe output, tyrn-standin options...
  local name=$1 want=$2
  shift 2
  local got
  got=$("$standin" "$@" -- "$probe")
  local rc=$?
  [[ $rc == 0 && $got == "$want" ]] || fail "$name: status $rc, the program said '$got', not '$want'"
}
check_ticket "ordinary ticket" "self only" --secure
check_ticket "proxy ticket" "others" --secure --proxy-ticket

# The command cannot read the servers' keys out of tyrn-standin's memory.
# Root may read any process's memory, so as root both run as nobody, the
# same user as each other as they always are.
as_user=()
if [[ $(id -u) == 0 ]]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
peek='
  if exec 3</proc/$PPID/mem; then echo "mem opened"; exit 1; fi
  if tr -d "\0" </proc/$PPID/environ >/dev/null; then echo "environ read"; exit 1; fi
  exit 0'
got=$("${as_user[@]}" "$standin" --secure -- bash -c "$peek" 2>/dev/null)
rc=$?
[[ $rc == 0 ]] || fail "the command can look into tyrn-standin: ${got:-status $rc}"

((failures == 0)) && echo "tyrn-standin: all checks passed"
exit $((failures > 0))
