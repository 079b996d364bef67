#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the build and the tests need.
# Does nothing when every package is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config lld ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-thread-dev libboost-serialization-dev libboost-system-dev
  libspdlog-dev libfmt-dev libyaml-cpp-dev libgoogle-perftools-dev libxml2-dev libxml2-utils
  libxmlrpc-c++8-dev libxmlrpc-core-c3-dev libcurl4-openssl-dev libssl-dev
  libncurses-dev libeigen3-dev liborocos-kdl-dev liblua5.4-dev
  libmodbus-dev netcat-openbsd python3 python3-yaml python3-pymodbus mbpoll python3-serial-asyncio util-linux iproute2
  libvterm-dev tmux strace
  clang-16 libclang-rt-16-dev llvm-16
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
