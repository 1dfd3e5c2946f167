#!/usr/bin/env bash
# Runs the start command as the README says (bash scripts/run.sh) and tries it as its user
# would: once the daemon has started, it runs each line printed after "Try it from another
# terminal:" exactly as printed (the denied sample URL, through c-icap-client and through
# squid with curl, gets the redirection to the block page; the allowed one does not), then
# checks that every port of the run listens on 127.0.0.1 only and that the block page the
# denied URL is redirected to answers there; then it stops the run with SIGINT, as Ctrl-C
# in its terminal would, and checks that it ended cleanly and left no process behind. squid
# must start (scripts/setup.sh installs it): a run that prints no curl line fails.
# The run builds in $KLV_BUILD_ROOT/release (build/ by default) with the training counts
# found there, on the ports from 18440 (apart from the start command's default 13440 and
# from the tests' 20000-31999), in the work folder $HOME/kelvane-start-check. Whatever
# happens, every process of the run is stopped by its pid at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${KLV_BUILD_ROOT:-$(pwd)/build}
export KLV_BUILD_ROOT=$out
export KLV_PORT_BASE=18440
export KLV_WORK_DIR=$HOME/kelvane-start-check
denied=http://adult.example.com/x
allowed=http://www.example.org/
mkdir -p "$out"
log=$out/check-start.log
: >"$log"

fail() {
  echo "check-start: $*" >&2
  echo "--- the run's output:" >&2
  cat "$log" >&2
  exit 1
}

# The run gets a process group of its own, as in a terminal: the SIGINT of Ctrl-C goes
# to the group, and what is left of it at the end is stopped process by process.
run_pid=
members() {
  local f rest pgrp
  for f in /proc/[0-9]*/stat; do
    { read -r rest <"$f"; } 2>/dev/null || continue
    rest=${rest##*) }
    read -r _ _ pgrp _ <<<"$rest"
    [ "$pgrp" != "$run_pid" ] || echo "${f//[!0-9]/}"
  done
}
stop_members() {
  local pids round
  [ -n "$run_pid" ] || return 0
  for round in $(seq 100); do
    pids=$(members)
    [ -n "$pids" ] || return 0
    if [ "$round" -eq 1 ]; then
      # shellcheck disable=SC2086
      kill -TERM $pids 2>/dev/null || true
    elif [ "$round" -eq 50 ]; then
      # shellcheck disable=SC2086
      kill -KILL $pids 2>/dev/null || true
    fi
    sleep 0.1
  done
}
trap stop_members EXIT
trap 'exit 1' INT TERM HUP

listens() { (: <>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for offset in 1 4 7 8 9; do
  ! listens $((KLV_PORT_BASE + offset)) ||
    fail "port $((KLV_PORT_BASE + offset)) is taken; the run needs $KLV_PORT_BASE-$((KLV_PORT_BASE + 9))"
done

# await SECONDS WHAT COMMAND...: polls COMMAND until it succeeds, while the run goes on.
await() {
  local deadline=$((SECONDS + $1)) limit=$1 what=$2
  shift 2
  until "$@"; do
    kill -0 "$run_pid" 2>/dev/null || fail "the run ended before $what"
    [ "$SECONDS" -lt "$deadline" ] || fail "no $what within $limit s"
    sleep 0.2
  done
}
printed() { grep -q "$1" "$log"; }

set -m
bash scripts/run.sh >"$log" 2>&1 &
run_pid=$!
set +m
# A release build with the training load of its own takes its while; with the counts of
# the release stage it takes seconds.
await 3600 "printed lines to try" printed '^Request logs go to '
await 120 "start of the daemon" printed 'KELVANE started successfully\.'

# The lines to try: two spaces in, up to the next line that is not indented (the curl
# line's explanation is indented further and starts with a parenthesis).
mapfile -t lines < <(sed -n '/^Try it from another terminal:$/,/^[^ ]/p' "$log" |
  sed -n 's/^  \([^ (].*\)$/\1/p')
filter_port=$((KLV_PORT_BASE + 4))
await 60 "daemon listening on the filter port $filter_port" listens "$filter_port"
# The block page is the administration server's, on 127.0.0.1 where the run's daemon
# listens.
admin_port=$(sed -n 's|^  administration  *http://127\.0\.0\.1:\([0-9]*\)/ .*|\1|p' "$log")
[ -n "$admin_port" ] || fail "no administration address on 127.0.0.1 printed"
block="^[[:space:]]*Location: http://127\.0\.0\.1:$admin_port/cgi-bin/stop?"

tried=()
locations=()
for line in ${lines[@]+"${lines[@]}"}; do
  read -ra words <<<"$line"
  url=
  for w in "${words[@]}"; do
    [ "$w" != "$denied" ] && [ "$w" != "$allowed" ] || url=$w
  done
  [ -n "$url" ] || fail "a printed line names neither $denied nor $allowed: $line"
  echo "\$ $line"
  set +e
  answer=$(timeout 60 bash -c "$line" 2>&1)
  status=$?
  set -e
  answer=${answer//$'\r'/}
  printf '%s\n' "$answer" | sed 's/^/    /'
  # The block answer carries its length, so squid relays it whole: curl, too, must end
  # with status 0.
  if [ "$status" -ne 0 ]; then
    fail "the line ended with status $status: $line"
  fi
  # c-icap-client indents the headers it shows.
  if [ "$url" = "$denied" ]; then
    printf '%s\n' "$answer" | grep -Eq '^[[:space:]]*HTTP/1\.[01] 302 ' ||
      fail "no 302 for the denied URL: $line"
    printf '%s\n' "$answer" | grep -q "$block" ||
      fail "no redirection to the block page (127.0.0.1:$admin_port/cgi-bin/stop?) for the denied URL: $line"
    locations+=("$(printf '%s\n' "$answer" | grep -m1 "$block" | sed 's/^[[:space:]]*Location: //')")
  else
    printf '%s\n' "$answer" | grep -Eq '^[[:space:]]*ICAP/1\.0 20[04] ' ||
      fail "no ICAP answer 200 or 204 for the allowed URL: $line"
    ! printf '%s\n' "$answer" | grep -q 'cgi-bin/stop' ||
      fail "the allowed URL was redirected to the block page: $line"
  fi
  tried+=("${words[0]} $url")
done
for want in "c-icap-client $denied" "c-icap-client $allowed" "curl $denied"; do
  case " ${tried[*]-} " in
    *" $want "*) ;;
    *)
      [ "${want%% *}" != curl ] || fail "no curl line printed: squid did not start (scripts/setup.sh installs it)"
      fail "no line printed for: $want"
      ;;
  esac
done

# A browser follows the redirection: the block page answers there. The query holds
# brackets, which curl must not take for a pattern (-g).
for location in "${locations[@]}"; do
  echo "\$ GET $location"
  page=$(curl -g -s --noproxy '*' --max-time 60 -w '\n%{http_code}' "$location") ||
    fail "the block page did not answer: $location"
  code=${page##*$'\n'}
  [ "$code" = 200 ] || fail "the block page answered $code instead of 200: $location"
  printf '%s\n' "$page" | grep -q '<title>Access denied</title>' ||
    fail "the redirection's page is not the block page: $location"
  echo "    200, the block page"
done

# Every socket that a process of the run listens on (TCP) or takes datagrams on (UDP) is
# on 127.0.0.1. The one exception is squid's resolver: its sockets for the answers of the
# name servers are bound to every address, since one bound to loopback reaches no name
# server but a local one; squid takes answers from its name servers only. It names their
# descriptors in its log ("DNS Socket created at ..., FD N").
squid_logs=$(sed -n "s/^ *squid's logs are in \(.*\))$/\1/p" "$log")
[ -n "$squid_logs" ] || fail "no folder of squid's logs printed"
resolver_fds=" $(sed -n 's/.*| DNS Socket created at .*, FD \([0-9]*\)$/\1/p' \
  "$squid_logs/cache.log" | tr '\n' ' ')"
run_pids=" $(members | tr '\n' ' ')"
on_loopback=" "
echo "\$ ss -H -lntup (the sockets of the run's processes)"
while read -r proto _ _ _ local _ users; do
  owners=()
  mapfile -t found < <(grep -o '"[^"]*",pid=[0-9]*,fd=[0-9]*' <<<"$users" || true)
  for owner in ${found[@]+"${found[@]}"}; do
    pid=${owner#*pid=}
    pid=${pid%%,*}
    [[ $run_pids == *" $pid "* ]] && owners+=("$owner")
  done
  [ ${#owners[@]} -gt 0 ] || continue
  echo "    $proto $local ${owners[*]}"
  if [[ $local =~ ^127\.0\.0\.1:([0-9]+)$ ]]; then
    [ "$proto" != tcp ] || on_loopback+="${BASH_REMATCH[1]} "
    continue
  fi
  resolver=1
  for owner in "${owners[@]}"; do
    [ "$proto" = udp ] && [[ $owner == '"squid",'* ]] &&
      [[ $resolver_fds == *" ${owner##*fd=} "* ]] || resolver=
  done
  [ -n "$resolver" ] || fail "a process of the run listens on $local, not on 127.0.0.1: $proto ${owners[*]}"
done < <(ss -H -lntup)
# The list must hold what the run opened itself: squid's, the filter, administration,
# authentication and log-server ports.
for offset in 1 4 7 8 9; do
  [[ $on_loopback == *" $((KLV_PORT_BASE + offset)) "* ]] ||
    fail "port $((KLV_PORT_BASE + offset)) is not among the run's listeners on 127.0.0.1"
done

# Ctrl-C: the daemon stops on SIGINT (status 2), run.sh then stops squid and ends with 0.
kill -INT -- "-$run_pid"
ended() { ! kill -0 "$run_pid" 2>/dev/null; }
for _ in $(seq 600); do
  ended && break
  sleep 0.1
done
ended || fail "the run did not end within 60 s of SIGINT"
set +e
wait "$run_pid"
status=$?
set -e
printed '^kelvane_server ended with status 2$' || fail "the daemon did not end with status 2"
[ "$status" -eq 0 ] || fail "the run ended with status $status after SIGINT"
left=$(members)
[ -z "$left" ] || fail "processes of the run still there after its end: ${left//$'\n'/ }"
echo "check-start: the printed lines and the block page answered as they should; the run listened on 127.0.0.1 only and ended cleanly"
