#!/usr/bin/env bash
# Installs, only when missing, the Debian packages the build and the tests need.
set -euo pipefail
PKGS=(
  g++ cmake ninja-build pkg-config locales
  python3 python3-dev pybind11-dev python3-pytest python3-numpy python3-pandas
  zlib1g-dev libssl-dev uuid-dev
  googletest libgtest-dev
  libboost-dev libboost-system-dev libboost-thread-dev libboost-date-time-dev
  libboost-chrono-dev libboost-filesystem-dev libboost-program-options-dev
  libboost-iostreams-dev libboost-locale-dev libboost-stacktrace-dev
  libcurl4-openssl-dev libspdlog-dev libfmt-dev libabsl-dev libpugixml-dev libzip-dev
  python3-openpyxl python3-xlrd python3-xlwt python3-olefile libxlsxwriter-dev
  python3-html5lib python3-lxml python3-cryptography python3-hypothesis python3-pytest-timeout
  python3-dbfread python3-mypy tinyproxy python3-venv python3-pip python3-wheel python3-setuptools tzdata
  libfcgi-dev libfcgi-bin acl attr
)
missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "nothing to install: every package the build and the tests need is installed"
fi
