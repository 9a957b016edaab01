#!/usr/bin/env bash
# Installs what building, running and testing the recorder needs on Debian 12,
# only when something is missing. The icon font comes from npm at build time.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git python3
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  libopencv-core-dev libopencv-imgproc-dev libyuv-dev
  libfreetype-dev libfontconfig-dev fonts-noto-cjk
  libpulse-dev pulseaudio pulseaudio-utils
  libx11-dev libxext-dev libxfixes-dev
  ffmpeg
  xdg-utils file
  libgtest-dev googletest
  xvfb xcompmgr openbox x11-utils x11-xserver-utils xdotool wmctrl xterm x11-apps dbus-daemon
  qgo quarry xboard gnugo
)

# npm fetches the icon font; a Node.js that brings its own npm is fine.
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
