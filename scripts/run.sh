#!/usr/bin/env bash
# Installs what is needed, builds kelvane_server in release mode (profile-guided, see
# scripts/release-build.sh), writes the sample installation into a work folder outside
# the repository and runs the daemon there in the foreground, its log on standard error.
# Every server of the run listens on 127.0.0.1 only: the administration interface's
# Basic credentials cross the network in the clear, and its password is printed below.
# When squid is installed, a squid using the daemon as its ICAP service runs beside it
# (started as root, it writes its logs to /run/kelvane-squid-PORT, where its user can); a
# squid that cannot start is reported with its errors, and the daemon runs alone.
# Ctrl-C stops both cleanly.
#
# Settings (environment):
#   KLV_PORT_BASE  first of ten loopback ports the run uses (default 13440):
#                  +1 squid, +2 the update server (nothing listens there), +4 the filter
#                  port, +7 administration, +8 authentication, +9 the log server
#   KLV_WORK_DIR   the work folder (default: $HOME/kelvane-run); its installation is
#                  written afresh on every run
#   KLV_BUILD_ROOT where builds go (default: build/ in the repository)
#   KLV_PROFILE_GUIDED=0  a plain release build, without the training run
#   KELVANE_ADMIN_PASSWORD  the password of the administrator "admin" (default: one
#                  generated for this run, printed below with the administration address)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
bash scripts/setup.sh

base=${KLV_PORT_BASE:-13440}
squid_port=$((base + 1))
update_port=$((base + 2))
filter_port=$((base + 4))
admin_port=$((base + 7))
auth_port=$((base + 8))
log_port=$((base + 9))

out=${KLV_BUILD_ROOT:-$repo/build}/release
bash scripts/release-build.sh "$out" -DKLV_TESTS=OFF -DKLV_BENCH=OFF -- \
  kelvane_server klvinstall kelvane_admincfg nodegrid

work=${KLV_WORK_DIR:-$HOME/kelvane-run}
case "$(realpath -m "$work")/" in
  "$repo"/*) echo "run: KLV_WORK_DIR must lie outside the repository" >&2; exit 1 ;;
esac
inst=$work/installation
rm -rf "$inst"
mkdir -p "$work"
# The administrator's password is never a built-in one: taken from the environment or
# generated now; kelvane_admincfg then writes the five built-in profiles with it.
admin_password=${KELVANE_ADMIN_PASSWORD:-}
if [ -z "$admin_password" ]; then
  admin_password=$(head -c 48 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  admin_password=${admin_password:0:16}
fi
"$out/tools/klvinstall" "$inst" --from "$repo/sample" --auth-port "$auth_port" \
  --update-port "$update_port" --admin-password "$admin_password" \
  --nodegrid "$out/bin/nodegrid" >/dev/null
KELVANE_ADMIN_PASSWORD=$admin_password "$out/bin/kelvane_admincfg" "$inst" admin >/dev/null

squid_pid=
cleanup() {
  if [ -n "$squid_pid" ]; then
    kill "$squid_pid" 2>/dev/null || true
    wait "$squid_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
if command -v squid >/dev/null 2>&1; then
  # Its configuration and what it prints stay in the work folder; what squid writes itself
  # (logs, pid file) goes where its user can write. Started as root, squid works as the
  # user proxy, which cannot reach a work folder in root's home (mode 0700): those files go
  # to a folder of proxy's under /run, where only root creates folders.
  sq=$work/squid
  sq_files=$sq
  rm -rf "$sq"
  mkdir -p "$sq"
  squid_user=
  if [ "$(id -u)" -eq 0 ]; then
    squid_user=proxy
    sq_files=/run/kelvane-squid-$squid_port
    rm -rf "$sq_files"
    mkdir -m 0755 "$sq_files"
    chown "$squid_user:" "$sq_files"
  fi
  {
    echo "http_port 127.0.0.1:$squid_port"
    [ -z "$squid_user" ] || echo "cache_effective_user $squid_user"
    echo "pid_filename $sq_files/squid.pid"
    echo "cache_log $sq_files/cache.log"
    echo "access_log $sq_files/access.log"
    echo "cache_store_log none"
    echo "coredump_dir $sq_files"
    echo "cache deny all"
    echo "pinger_enable off"
    echo "http_access allow localhost"
    echo "http_access deny all"
    echo "shutdown_lifetime 1 seconds"
    sed "s/@FILTER_PORT@/$filter_port/g" "$repo/sample/proxy/squid-kelvane.conf"
  } >"$sq/squid.conf"
  squid -N -f "$sq/squid.conf" >"$sq/squid.out" 2>&1 &
  squid_pid=$!
  # Its line is printed only once squid says that it listens (at most 30 s on); a squid
  # that ends or stays silent is stopped, and the run goes on without it.
  listening="Accepting HTTP Socket connections at .* local=127.0.0.1:$squid_port "
  for _ in $(seq 300); do
    grep -qs "$listening" "$sq_files/cache.log" && break
    kill -0 "$squid_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -qs "$listening" "$sq_files/cache.log"; then
    cleanup
    squid_pid=
    echo "run: squid could not start on 127.0.0.1:$squid_port, so the daemon runs without a" \
      "proxy; squid's errors (its whole log is $sq_files/cache.log):" >&2
    grep -hisE 'fatal|error|cannot' "$sq/squid.out" "$sq_files/cache.log" | sed 's/^/  /' >&2 || true
  fi
else
  echo "run: squid is not installed, so the daemon runs without a proxy" >&2
fi

cat <<INFO

kelvane_server runs on the sample installation in $inst
  filter port (ICAP 1.0)   127.0.0.1:$filter_port
  administration           http://127.0.0.1:$admin_port/    user admin, password $admin_password
  authentication           127.0.0.1:$auth_port
  log server               127.0.0.1:$log_port
Try it from another terminal:
  c-icap-client -i 127.0.0.1 -p $filter_port -s reqmod -req http://adult.example.com/x -v
  c-icap-client -i 127.0.0.1 -p $filter_port -s reqmod -req http://www.example.org/ -v
INFO
if [ -n "$squid_pid" ]; then
  cat <<INFO
  curl -s -D - -o /dev/null -x http://127.0.0.1:$squid_port http://adult.example.com/x
    (squid on 127.0.0.1:$squid_port asks the daemon; a denied URL answers 302 to the block page;
    squid's logs are in $sq_files)
INFO
fi
echo "Request logs go to $inst/log. Ctrl-C stops the daemon."
echo

# The daemon takes Ctrl-C itself (its stop flushes the request log and stores the caches);
# the shell waits for it and then stops squid. Bound to loopback, it also names
# 127.0.0.1 in its redirections to the block page, where its administration server is.
set +e
KELVANE_LOG_STDERR=1 "$out/bin/kelvane_server" "$inst" -p "$filter_port" -a "$admin_port" \
  -log_server_port "$log_port" -bind_ip_local 127.0.0.1
status=$?
echo "kelvane_server ended with status $status"
[ "$status" -eq 2 ] || [ "$status" -eq 15 ] && exit 0
exit "$status"
