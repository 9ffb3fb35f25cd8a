#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libjsoncpp-dev libtinyxml-dev libcurl4-openssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  libssl-dev libbenchmark-dev libcli11-dev
  clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14 ccache
  chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The browser tests need Node.js and npm, whoever installed them: a machine whose Node.js comes
# with its own npm cannot take Debian's npm package beside it.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
