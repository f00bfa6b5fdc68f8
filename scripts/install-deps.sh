#!/usr/bin/env bash
# Installs every Debian package the build, the tests and CI need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nodejs
  libglib2.0-dev libssl-dev
  libcurl4-openssl-dev libarchive-dev
  locales
  tzdata iproute2 openssl
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev
  xvfb xauth x11-utils imagemagick
)
if [ "${ORVANE_WITH_HOST_SCANNER:-0}" = 1 ]; then
  PACKAGES+=(ardour)
fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Another apt-get or dpkg (a desktop's update service, say) may hold the
# package manager's lock: apt-get waits for it up to this many seconds.
LOCK_WAIT=${ORVANE_APT_LOCK_WAIT:-300}
APT_WAIT=(-o "DPkg::Lock::Timeout=$LOCK_WAIT")

# Says who holds the dpkg front-end lock, when someone does (apt-get takes it
# with fcntl; the probe asks the kernel for the holder without taking it).
say_if_locked() {
  local holder
  holder=$($SUDO perl -e '
    use Fcntl;
    open(my $f, "<", "/var/lib/dpkg/lock-frontend") or exit 1;
    my $req = pack("s s x4 q q i x4", F_WRLCK, 0, 0, 0, 0);
    fcntl($f, F_GETLK, $req) or exit 1;
    my ($type, undef, undef, undef, $pid) = unpack("s s x4 q q i x4", $req);
    exit 1 if $type == F_UNLCK;
    print $pid;' 2>/dev/null) || return 0
  echo "install-deps: another package manager (process $holder) holds the dpkg lock;" \
       "waiting up to $LOCK_WAIT s for it to finish" >&2
}

# apt-get update takes the package lists' lock, which apt-get cannot wait
# for: try again every few seconds while another process holds it.
apt_update() {
  local waited=0 log
  log=$(mktemp)
  until $SUDO apt-get "${APT_WAIT[@]}" update -qq 2>"$log"; do
    if ! grep -q 'Could not get lock' "$log" || [ "$waited" -ge "$LOCK_WAIT" ]; then
      cat "$log" >&2; rm -f "$log"; return 1
    fi
    [ "$waited" -gt 0 ] || echo "install-deps: another package manager is updating the package lists;" \
                                 "waiting up to $LOCK_WAIT s for it to finish" >&2
    sleep 3; waited=$((waited + 3))
  done
  rm -f "$log"
}

# ORVANE_APT_ALWAYS=1 runs apt-get even when every package is there (CI uses
# it to show that set-up waits for the lock).
if [ ${#missing[@]} -gt 0 ] || [ "${ORVANE_APT_ALWAYS:-0}" = 1 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps: installing ${missing[*]}" >&2
    say_if_locked
    apt_update
  fi
  wanted=("${missing[@]}")
  [ ${#wanted[@]} -gt 0 ] || wanted=("${PACKAGES[@]}")
  say_if_locked
  $SUDO apt-get "${APT_WAIT[@]}" install -y -qq --no-install-recommends "${wanted[@]}"
fi

# A decimal-comma locale, so the tests can show that numbers in documents do
# not follow the process locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "install-deps: could not build the de_DE.UTF-8 locale" >&2
fi
