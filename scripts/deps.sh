#!/usr/bin/env bash
# Installs on Debian 12, only when something is missing:
#   scripts/deps.sh           what building and running the recorder needs;
#   scripts/deps.sh --tests   that and what building and running its tests adds.
# The icon font comes from npm at build time.
set -euo pipefail

with_tests=0
for arg in "$@"; do
  case "$arg" in
    --tests) with_tests=1 ;;
    *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
  esac
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }

# ---- Building and running the program.
RUN_PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  libopencv-core-dev libopencv-imgproc-dev libyuv-dev
  libfreetype-dev libfontconfig-dev
  # shaping the watermark text and ordering its runs by direction
  libharfbuzz-dev libfribidi-dev
  # the faces behind the watermark's font names: sans and Song, brush Kai,
  # handwritten Kai
  fonts-noto-cjk fonts-arphic-ukai fonts-lxgw-wenkai
  # what those faces lack, taken in the system's fallback order: symbols and
  # emoji in DejaVu Sans (also the one font left to the watermark test
  # without Chinese fonts), emoji in colour in Noto Color Emoji
  fonts-dejavu-core fonts-noto-color-emoji
  libpulse-dev
  libx11-dev libxext-dev libxfixes-dev
  ffmpeg
  xdg-utils file
)
# npm fetches the icon font; a Node.js that brings its own npm is fine.
command -v npm >/dev/null 2>&1 || RUN_PACKAGES+=(npm)
# A sound server: the desktop's own when it has one (PipeWire's PulseAudio
# service and PulseAudio exclude each other), else PulseAudio.
installed pipewire-pulse || RUN_PACKAGES+=(pulseaudio)

# ---- Building and running the tests: none of these is needed to run.
TEST_PACKAGES=(
  # the test framework, and the include order check
  libgtest-dev googletest python3
  # the private test session: display, compositor, window manager, X tools,
  # session bus, sound server with its tools
  xvfb xcompmgr openbox x11-utils x11-xserver-utils xdotool wmctrl xterm x11-apps dbus-daemon
  pulseaudio pulseaudio-utils
  # test-only: the speech that the microphone benchmark plays
  espeak-ng
  # test-only: recorded hand claps (free drum kits) that the microphone's
  # tests and benchmarks play
  hydrogen-drumkits
  # test-only: a Devanagari face for the watermark's shaping tests (their
  # Arabic is DejaVu Sans's, installed with the program)
  fonts-lohit-deva
  # test-only: Go programs whose boards the board-mode tests find on the
  # screen, and what the script that makes the board screens drives them with
  qgo quarry xboard gnugo cgoban feh imagemagick python3-numpy python3-pil
  # test-only: disks that refuse writes, a quota that runs out (btrfs) and a
  # disk that goes away (the shutdown of xfs_io)
  btrfs-progs xfsprogs
)

PACKAGES=("${RUN_PACKAGES[@]}")
[ "$with_tests" -eq 1 ] && PACKAGES+=("${TEST_PACKAGES[@]}")

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
