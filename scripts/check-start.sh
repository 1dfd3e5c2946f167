#!/usr/bin/env bash
# Runs the start command as the README says (bash scripts/run.sh) and tries it as its user
# would: once the daemon has started, it runs each line printed after "Try it from another
# terminal:" exactly as printed (the denied sample URL, through c-icap-client and through
# squid with curl, gets the redirection to the block page; the allowed one does not), then
# stops the run with SIGINT, as Ctrl-C in its terminal would, and checks that it ended
# cleanly and left no process behind. squid must start (scripts/setup.sh installs it): a
# run that prints no curl line fails.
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
# The block page is the administration server's, on the machine's own address.
admin_port=$(sed -n 's|^  administration  *http://[^ ]*:\([0-9]*\)/ .*|\1|p' "$log")
[ -n "$admin_port" ] || fail "no administration address printed"
block="^[[:space:]]*Location: http://[^/]*:$admin_port/cgi-bin/stop?"

tried=()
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
      fail "no redirection to the block page (port $admin_port, /cgi-bin/stop?) for the denied URL: $line"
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
echo "check-start: the printed lines answered as they should; the run ended cleanly"
