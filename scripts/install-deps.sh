#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quillet needs,
# skipping those already present. Runs apt-get directly as root, through sudo otherwise.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  bison flex libfmt-dev libabsl-dev libre2-dev nlohmann-json3-dev rapidjson-dev libzip-dev
  portaudio19-dev libmad0-dev libcurl4-openssl-dev zlib1g-dev libasound2-dev
  python3 lame clang libclang-rt-14-dev curl valgrind libhttp-parser-dev
  wrk apache2-utils chromium chromium-driver python3-selenium
  libsystemd-dev dbus-daemon python3-dbus
)
# The peers of the server benchmark (bench/server_peers.py), only with --bench.
if [ "${1:-}" = "--bench" ]; then
  packages+=(nginx-light lighttpd)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  apt=(apt-get)
elif command -v sudo >/dev/null 2>&1; then
  apt=(sudo apt-get)
else
  echo "install-deps: missing packages (${missing[*]}) and neither root nor sudo" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
