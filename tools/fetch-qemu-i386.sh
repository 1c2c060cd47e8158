#!/usr/bin/env bash
# Fetches QEMU's user-mode emulator for 32-bit x86 (qemu-i386) into <dest>, for kernels that
# refuse to execute 32-bit programs (tools/windows-test.sh runs the 32-bit Wine under it).
# Debian 12's own qemu-user-static (7.2) lacks MAP_FIXED_NOREPLACE, so Wine's address-space
# reservation takes it 45-100 s a process; the bookworm-backports build (10.x) has no such
# delay. The one package is downloaded through a private apt configuration (its own source
# list, lists and cache under <dest>): the system's sources and packages stay as they are.
# Prints the emulator's path. Usage: tools/fetch-qemu-i386.sh <dest>
set -euo pipefail
dest=$(mkdir -p "$1" && cd "$1" && pwd)
qemu="$dest/usr/bin/qemu-i386"
if [[ -x "$qemu" ]] && "$qemu" --version > /dev/null 2>&1; then
  echo "$qemu"
  exit 0
fi
# The mirror of the system's own Debian sources, deb.debian.org where none is named.
mirror=$(sed -n 's/^URIs:[[:space:]]*\(http[^[:space:]]*\/debian\)\/\{0,1\}[[:space:]]*$/\1/p' \
  /etc/apt/sources.list.d/*.sources 2> /dev/null | head -n 1)
[[ -n "$mirror" ]] || mirror=http://deb.debian.org/debian
apt_dir="$dest/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm-backports main" \
  > "$apt_dir/sources.list"
apt_options=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
             -o Debug::NoLocking=1 -o APT::Sandbox::User=root -qq)
apt-get "${apt_options[@]}" update >&2
(cd "$apt_dir" && rm -f qemu-user_*.deb && apt-get "${apt_options[@]}" download qemu-user/bookworm-backports >&2)
deb=$(ls "$apt_dir"/qemu-user_*.deb)
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dest" ./usr/bin/qemu-i386
rm -f "$deb"
"$qemu" --version > /dev/null || { echo "$qemu does not run" >&2; exit 1; }
echo "$qemu"
