#!/bin/sh
# Installs what the builds and the tests need on a fresh Debian machine.
set -eu
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
packages="cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev \
  g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 \
  clang libclang-rt-14-dev valgrind xdg-utils shared-mime-info libglib2.0-bin desktop-file-utils \
  strace linux-perf libfile-mimeinfo-perl clang-format-14 bindfs \
  xvfb xauth openbox xterm x11-utils xdotool libx11-dev \
  xfce4-terminal kitty alacritty terminator rxvt-unicode stterm lxterminal sakura \
  dpkg-dev lintian locales man-db groff-base bash-completion zsh fish python3"
missing=
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
# A locale whose character set is not UTF-8, for the tests of output in it.
if ! locale -a 2>/dev/null | grep -qx de_DE; then
    $SUDO localedef -i de_DE -f ISO-8859-1 de_DE
fi
