#!/usr/bin/env bash
# Installs everything Kelvane needs to build and test on Debian 12, as root.
# Safe to run again: when every package is already present it does nothing.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev libldap-dev libtirpc-dev
  g++-multilib qemu-user
  clang clang-format clang-tidy libclang-rt-dev lld
  python3 python3-aiosmtpd curl socat tinyproxy openssl faketime c-icap stunnel4 squid
  slapd ldap-utils strace iproute2
  rpcsvc-proto rpcbind
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The browser tests run node and install playwright-core with npm; most machines bring
# both, a bare Debian gets its own.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tinyproxy, slapd and squid packages start system-wide services; tests start their own.
if command -v systemctl >/dev/null 2>&1; then
  systemctl disable --now tinyproxy >/dev/null 2>&1 || true
  systemctl disable --now slapd >/dev/null 2>&1 || true
  systemctl disable --now squid >/dev/null 2>&1 || true
  # rpcbind likewise, but only when this script installed it (NFS may need one already there).
  if [[ " ${missing[*]-} " == *" rpcbind "* ]]; then
    systemctl disable --now rpcbind.socket rpcbind.service >/dev/null 2>&1 || true
  fi
fi
# The administration pages' browser tests drive Debian's chromium with playwright-core
# from the npm registry (never a browser download of its own).
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/admin/browser"
if [ ! -d "$browser_tests/node_modules/playwright-core" ] && command -v npm >/dev/null 2>&1; then
  (cd "$browser_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-package-lock --no-audit --no-fund -q)
fi
exit 0
