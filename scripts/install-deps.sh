#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Idempotent: on a machine that has them all it installs nothing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache lld
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-charts-dev libgl-dev
    qt6-qpa-plugins
    # The operator journal: Qt SQL's SQLite and PostgreSQL drivers; a
    # PostgreSQL server that the journal's tests start for themselves
    libqt6sql6-sqlite libqt6sql6-psql postgresql
    xvfb xauth imagemagick
    # The crate gateway: MQTT client library and Qt HTTP Server (whose CMake
    # package needs Qt WebSockets' development files) for the build; the
    # broker, its command-line clients and promtool for its tests
    libmosquitto-dev qt6-httpserver-dev qt6-websockets-dev
    mosquitto mosquitto-clients prometheus
    # Debian packages of the program and the simulated crate (scripts/package.sh)
    dpkg-dev fakeroot lintian desktop-file-utils appstream
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
