#!/usr/bin/env bash
# Installs what the project needs to build, test and run on Debian 12.
# When every package is already there it returns at once and touches no network;
# otherwise it refreshes the package lists once and installs only what is missing.
set -euo pipefail

# One list; later work extends it. Grouped by purpose.
PACKAGES=(
  # build tools (lld: the faster linker the test scripts use)
  cmake ninja-build g++ pkg-config git lld
  # libraries the engine and the common services call
  libboost-dev libboost-system-dev libboost-thread-dev libboost-date-time-dev
  libboost-chrono-dev
  libpoco-dev libcurl4-openssl-dev zlib1g-dev libsqlite3-dev sqlite3 libminizip-dev
  libutf8proc-dev zip unzip
  # Unicode data files (GraphemeBreakTest.txt is the grapheme oracle of the tests)
  unicode-data
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev hyperfine curl fio
  # fuzzing: clang with the libFuzzer and sanitizer runtimes
  clang-14 libclang-rt-14-dev
  # the house checks that read the compiler's view of the code (threads, call-outs,
  # screen services): libclang's Python bindings
  python3-clang-14 libclang1-14
  # real peers and servers that the tests start on loopback
  nginx-light vsftpd python3 python3-pyftpdlib aria2 transmission-cli
  transmission-daemon opentracker mktorrent openssl socat libnss-wrapper
  iproute2 util-linux
  # the real UPnP gateway of the UPnP tests (the daemon alone, started by the test in
  # a network namespace) and the firewall tool that makes its table there; upnpc, the
  # outside client the UPnP mapping benchmark compares the engine with
  miniupnpd-nftables nftables miniupnpc
  # media files and probes for the streaming tests
  ffmpeg
  # the screens' windowing layer (Qt 6 Widgets), its fonts (CJK texts; the screenshot
  # goldens are drawn with Debian 12's versions, pinned in tests/support/golden) and a
  # virtual display
  qt6-base-dev qt6-base-dev-tools libqt6svg6 fonts-dejavu-core fonts-wqy-microhei xvfb xauth
  # X11 client library: a window of fixed size names its kind on the X server itself
  libxcb1-dev
  # Qt's own translations (the stock dialogs in the interface's language) and a small
  # window manager that the screen tests start on the virtual display
  qt6-translations-l10n openbox
  # the player class (libmpv) and its OpenGL video view; the mpv program is the
  # player benchmark's baseline
  libmpv-dev libqt6opengl6-dev mpv
  # ALSA's error handler, which sends its library lines to the diagnostic log
  libasound2-dev
  # the search result page's embedded web view (Qt WebEngine, Chromium-based)
  qt6-webengine-dev
)

# One dpkg-query for the whole list: each call reads dpkg's whole database (about a
# quarter of a second), so one call a package took 15 s. A package dpkg does not know
# is left out of its answer (and makes it exit non-zero), so it counts as missing.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# Services shipped by these packages (nginx, vsftpd, opentracker, transmission-daemon)
# must not start on install: the tests start their own instances on loopback.
policy_added=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod 755 /usr/sbin/policy-rc.d
  policy_added=1
fi
trap '[ "$policy_added" = 1 ] && $SUDO rm -f /usr/sbin/policy-rc.d' EXIT
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
