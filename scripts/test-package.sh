#!/usr/bin/env bash
# Tests the Debian package of the client:
#  1. builds it (scripts/package.sh, incremental in the main build folder);
#  2. validates its desktop entry (desktop-file-validate) and AppStream
#     metadata (appstreamcli validate --no-net), checks that it holds only the
#     program, its modules, the desktop entry, metadata, icons and docs, and
#     that every library its ELF files need, and what the program opens by
#     name, comes from a package in its Depends;
#  3. in a throw-away root (an overlay over / in a private mount namespace,
#     chrooted into; the machine itself is never touched) installs it with
#     `apt-get install ./file.deb`, starts the installed program under Xvfb
#     the way its desktop entry does and waits for its login dialog (whose
#     window class must be the entry's StartupWMClass), then purges it and
#     checks that nothing it installed, and no new file under /usr, /etc or
#     /opt, is left.
# PELLIX_PACKAGE_CLEAN_ROOT=1 repeats step 3 over a fresh Debian 12 made by
# mmdebstrap (downloads, so not by default). Needs root with CAP_SYS_ADMIN;
# elsewhere it says why it is skipped and exits 0. Ends with one summary
# line: "package test: PASS", "FAIL" or "SKIPPED".
set -euo pipefail
cd "$(dirname "$0")/.."

APP_ID=org.pellix.Messenger
# The login dialog's title, and how long the installed program may take to show it.
LOGIN_TITLE=Login
START_SECONDS=${PELLIX_PACKAGE_START_SECONDS:-60}

# ---------------------------------------------------------------------------
# Inside the private mount namespace: build the throw-away root and use it.
# Arguments: --inside <deb> <work folder> <result file> <lower root>
if [ "${1:-}" = --inside ]; then
  deb=$2 work=$3 result=$4 lower=$5
  root=$work/root
  failures=()
  fail() { failures+=("$1"); echo "FAIL: $1"; }

  chroot_processes() {
    # Processes started in the throw-away root (their root is $root).
    local p r
    for p in /proc/[0-9]*; do
      r=$(readlink "$p/root" 2>/dev/null) || continue
      [ "$r" = "$root" ] && echo "${p#/proc/}"
    done
  }
  teardown() {
    local pids
    pids=$(chroot_processes || true)
    if [ -n "$pids" ]; then
      # shellcheck disable=SC2086
      kill $pids 2>/dev/null || true
      sleep 1
      pids=$(chroot_processes || true)
      # shellcheck disable=SC2086
      [ -z "$pids" ] || kill -9 $pids 2>/dev/null || true
    fi
    umount -R "$root" 2>/dev/null || umount -R -l "$root" 2>/dev/null || true
    umount "$work" 2>/dev/null || umount -l "$work" 2>/dev/null || true
  }
  trap teardown EXIT
  trap 'exit 1' INT TERM HUP

  # The upper layer lives in memory; the namespace ends with this script.
  mount -t tmpfs -o mode=0755 pellix-package-test "$work"
  mkdir "$work/upper" "$work/overlay-work" "$root"
  if ! mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/upper,workdir=$work/overlay-work" "$root"; then
    echo "SKIP: overlayfs over / cannot be mounted here" >"$result"
    exit 0
  fi
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mount -t proc proc "$root/proc" 2>/dev/null || mount --rbind /proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --make-rslave "$root/sys"
  mount -t tmpfs -o mode=1777 tmp "$root/tmp"
  mount -t tmpfs -o mode=0755 run "$root/run"
  mkdir -p "$root/run/lock"
  cp "$deb" "$root/tmp/"
  deb_name=$(basename "$deb")
  # Over a clean root the recommended packages stay out, so that they cannot
  # stand in for a missing dependency.
  install_options=
  [ "$lower" = / ] || install_options=--no-install-recommends

  # What runs in the throw-away root.
  cat >"$root/tmp/launch.sh" <<EOS
#!/bin/bash
# Under Xvfb and a private session bus, on a private network: start the
# installed program as its desktop entry does, in a new home, and wait for its
# login dialog.
set -u
ip link set lo up
export HOME=\$(mktemp -d) XDG_RUNTIME_DIR=\$(mktemp -d)
cd "\$HOME"
entry=/usr/share/applications/$APP_ID.desktop
# The Exec line without its field code (no link to open).
read -r -a command <<<"\$(sed -n 's/^Exec=//p' "\$entry" | sed 's/ %[uUfF]//')"
echo "starting: \${command[*]} (\$(command -v "\${command[0]}"))"
"\${command[@]}" >/tmp/program.log 2>&1 &
pid=\$!
shown=
for _ in \$(seq $((START_SECONDS * 5))); do
  if ! kill -0 \$pid 2>/dev/null; then echo "the program ended before showing its login dialog"; break; fi
  for id in \$(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "$LOGIN_TITLE".*/\1/p'); do
    if xwininfo -id "\$id" | grep -q "Map State: IsViewable"; then shown=\$id; break 2; fi
  done
  sleep 0.2
done
status=1
if [ -n "\$shown" ]; then
  echo "login dialog shown: window \$shown"
  status=0
  # The desktop matches the window to its entry by the window's class.
  wm_class=\$(xprop -id "\$shown" WM_CLASS)
  echo "\$wm_class"
  startup_class=\$(sed -n 's/^StartupWMClass=//p' "\$entry")
  if [[ \$wm_class != *"\"\$startup_class\""* ]]; then
    echo "FAIL: StartupWMClass=\$startup_class does not name the window's class (\$wm_class)"
    status=2
  fi
  # Its windows carry the installed icon (switchers and task bars show it).
  if ! xprop -id "\$shown" _NET_WM_ICON | grep -q '_NET_WM_ICON(CARDINAL) = '; then
    echo "FAIL: the login dialog has no window icon"
    status=2
  fi
  # F1 finds the installed help window module and shows the help window
  # (without a window manager the keyboard follows the pointer).
  eval "\$(xdotool getwindowgeometry --shell "\$shown")"
  xdotool mousemove \$((X + 40)) \$((Y + 60)) key F1
  help=
  for _ in \$(seq 100); do
    help=\$(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Help".*/\1/p' | head -n 1)
    [ -n "\$help" ] && xwininfo -id "\$help" | grep -q "Map State: IsViewable" && break
    help=
    sleep 0.2
  done
  if [ -n "\$help" ]; then
    echo "help window shown: window \$help"
  else
    echo "FAIL: F1 in the login dialog showed no help window"
    status=2
  fi
  grep -q "WebView help fallback" /tmp/program.log && { echo "FAIL: the help window module did not load"; status=2; }
fi
kill \$pid 2>/dev/null
wait \$pid 2>/dev/null
[ \$status = 0 ] || { echo "--- program output"; cat /tmp/program.log; }
exit \$status
EOS
  cat >"$root/tmp/inside.sh" <<EOS
#!/bin/bash
set -u
export DEBIAN_FRONTEND=noninteractive
failed=0
fail() { echo "FAIL: \$1"; failed=1; }
cd /tmp
echo "== apt-get install $install_options ./$deb_name"
if ! apt-get install -y $install_options "./$deb_name"; then
  echo "FAIL: apt-get install $install_options ./$deb_name"
  exit 1
fi
dpkg-query -L pellix-messenger >/tmp/files.list
[ -x /usr/bin/pellix-messenger ] || fail "/usr/bin/pellix-messenger is not installed"
command -v pellix-messenger >/dev/null || fail "pellix-messenger is not on PATH"
icon=\$(sed -n 's/^Icon=//p' /usr/share/applications/$APP_ID.desktop)
[ -f "/usr/share/icons/hicolor/scalable/apps/\$icon.svg" ] && [ -f "/usr/share/icons/hicolor/48x48/apps/\$icon.png" ] \
  || fail "the desktop entry's icon \$icon is not installed in the hicolor theme"
desktop-file-validate /usr/share/applications/$APP_ID.desktop || fail "desktop-file-validate of the installed desktop entry"
appstreamcli validate --no-net /usr/share/metainfo/$APP_ID.metainfo.xml || fail "appstreamcli validate of the installed metadata"
echo "== starting the installed program under Xvfb"
launched=0
unshare -n xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \\
  dbus-run-session -- bash /tmp/launch.sh || launched=\$?
case \$launched in
  0) ;;
  2) fail "the desktop entry does not match the program's window" ;;
  *) fail "the installed program did not show its login dialog within $START_SECONDS s" ;;
esac
echo "== apt-get purge pellix-messenger"
apt-get purge -y pellix-messenger || fail "apt-get purge pellix-messenger"
if dpkg-query -W -f='\${Status}' pellix-messenger 2>/dev/null | grep -q installed; then
  fail "dpkg still lists pellix-messenger"
fi
while IFS= read -r path; do
  [ -d "\$path" ] && continue
  if [ -e "\$path" ] || [ -L "\$path" ]; then fail "left behind after purge: \$path"; fi
done </tmp/files.list
for left in /var/lib/dpkg/info/pellix-messenger.*; do
  [ -e "\$left" ] && fail "left behind after purge: \$left"
done
exit \$failed
EOS

  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 /bin/bash /tmp/inside.sh || fail "in the throw-away root (see above)"

  # The upper layer holds every change the install and purge made. A new file
  # or folder under /usr, /etc or /opt is something the package left behind;
  # a changed file is allowed only for the caches the desktop triggers rebuild.
  # Over a clean root the dependencies installed with the package stay after
  # its purge, so there only the package's own files are checked (above).
  scan_tops=(usr etc opt)
  [ "$lower" = / ] || scan_tops=()
  allowed_changes='^(usr/share/icons/hicolor/icon-theme\.cache|usr/share/applications/mimeinfo\.cache|usr/share/applications/bamf-2\.index|usr/share/mime/.*|usr/share/info/dir|etc/ld\.so\.cache|usr/lib/python3/dist-packages/.*\.pyc|usr/lib/python3/dist-packages/.*/__pycache__)$'
  for top in "${scan_tops[@]}"; do
    [ -d "$work/upper/$top" ] || continue
    while IFS= read -r -d '' entry; do
      rel=${entry#"$work/upper/"}
      if [ -c "$entry" ] && [ "$(stat -c %t:%T "$entry")" = 0:0 ]; then
        fail "the install or purge removed /$rel"
      elif [ ! -e "$lower/$rel" ] && [ ! -L "$lower/$rel" ]; then
        fail "left behind after purge: /$rel"
      elif [ ! -d "$entry" ]; then
        if [[ $rel =~ $allowed_changes ]]; then
          echo "changed by a trigger (allowed): /$rel"
        else
          fail "changed by the install and purge: /$rel"
        fi
      fi
    done < <(find "$work/upper/$top" -mindepth 1 -print0)
  done

  if [ ${#failures[@]} -eq 0 ]; then echo PASS >"$result"; else echo FAIL >"$result"; fi
  exit 0
fi

# ---------------------------------------------------------------------------
# Outside: build, check the file itself, then run the part above in a private
# mount namespace.
source scripts/deps.sh
skip() {
  echo "package test skipped: $1"
  echo "package test: SKIPPED"
  exit 0
}
[ "$(id -u)" = 0 ] || skip "not root (the throw-away root needs a private mount namespace and overlayfs)"
unshare -m true 2>/dev/null || skip "no private mount namespace can be made here (needs CAP_SYS_ADMIN)"
grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null || skip "the kernel has no overlayfs"
pellix_install_packages "${PELLIX_PACKAGE_PACKAGES[@]}" xvfb xauth dbus

failures=()
fail() { failures+=("$1"); echo "FAIL: $1"; }
finish() {
  if [ ${#failures[@]} -eq 0 ]; then
    echo "package test: PASS"
    exit 0
  fi
  echo "package test: FAIL (${#failures[@]} problem(s))"
  printf '  - %s\n' "${failures[@]}"
  exit 1
}

scratch=$(mktemp -d /tmp/pellix-package.XXXXXX)
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
# The build's output shows; its last line is the package's path.
bash scripts/package.sh | tee "$scratch/package.log" || { fail "building the package (scripts/package.sh)"; finish; }
deb=$(tail -n 1 "$scratch/package.log")
echo "== package: $deb"

# --- the file itself
dpkg-deb -x "$deb" "$scratch/tree"
desktop-file-validate "$scratch/tree/usr/share/applications/$APP_ID.desktop" \
  || fail "desktop-file-validate $APP_ID.desktop"
appstreamcli validate --no-net "$scratch/tree/usr/share/metainfo/$APP_ID.metainfo.xml" \
  || fail "appstreamcli validate $APP_ID.metainfo.xml"
for icon in scalable/apps/$APP_ID.svg 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
  case $icon in *x*[0-9]) icon=$icon/apps/$APP_ID.png ;; esac
  [ -s "$scratch/tree/usr/share/icons/hicolor/$icon" ] || fail "icon missing: hicolor/$icon"
done
# The help window module, where the program looks for it (its library folder
# beside bin/).
compgen -G "$scratch/tree/usr/lib/pellix-messenger/pellix-help-view.so" >/dev/null \
  || compgen -G "$scratch/tree/usr/lib/*/pellix-messenger/pellix-help-view.so" >/dev/null \
  || fail "the help window module is not in the package"
# Only the program, its modules, the desktop entry, metadata, icons and docs.
while IFS= read -r path; do
  case $path in
    usr/bin/pellix-messenger | usr/lib/pellix-messenger/* | usr/lib/*/pellix-messenger/* \
      | usr/share/applications/"$APP_ID".desktop | usr/share/metainfo/"$APP_ID".metainfo.xml \
      | usr/share/icons/hicolor/*/apps/"$APP_ID".* | usr/share/doc/pellix-messenger/*) ;;
    *) fail "unexpected file in the package: /$path" ;;
  esac
  case $path in
    *.a | *test* | *fuzz* | *bench*) fail "test, fuzz, benchmark or static library in the package: /$path" ;;
  esac
done < <(cd "$scratch/tree" && find . -type f -o -type l | sed 's|^\./||' | sort)

# Every library an ELF file in the package needs, and what the program loads
# or runs by name (libcurl with dlopen, xdg-open, the CA certificates), must
# come from a package that Depends names.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
depends_names=" $(sed -e 's/([^)]*)//g' -e 's/[,|]/ /g' <<<"$depends" | tr -s ' ') "
owner_of() {
  # The package that holds a file (merged /usr: try both spellings of the path).
  local f=$1 alt
  case $f in /usr/*) alt=${f#/usr} ;; *) alt=/usr$f ;; esac
  local found
  found=$(dpkg-query -S "$f" 2>/dev/null || dpkg-query -S "$alt" 2>/dev/null \
    || dpkg-query -S "$(readlink -f "$f")" 2>/dev/null || true)
  found=${found%%$'\n'*}
  echo "${found%%:*}"
}
check_in_depends() {  # <what> <file providing it>
  local pkg
  pkg=$(owner_of "$2")
  if [ -z "$pkg" ]; then fail "$1: no installed package holds $2"
  elif [[ $depends_names != *" $pkg "* ]]; then fail "$1 comes from $pkg, which Depends does not name"
  fi
}
elf_files=0
while IFS= read -r -d '' file; do
  [[ $(file -b "$file") == ELF* ]] || continue
  elf_files=$((elf_files + 1))
  declare -A resolved=()
  while read -r soname _ path _; do
    [ -n "$path" ] && resolved[$soname]=$path
  done < <(ldd "$file" | grep '=>')
  while read -r soname; do
    if [ -z "${resolved[$soname]:-}" ]; then fail "${file#"$scratch/tree"} needs $soname, which is not found"; continue; fi
    check_in_depends "${file#"$scratch/tree"} needs $soname" "${resolved[$soname]}"
  done < <(objdump -p "$file" | awk '$1 == "NEEDED" { print $2 }')
  unset resolved
done < <(find "$scratch/tree" -type f -print0)
[ "$elf_files" -gt 0 ] || fail "no program in the package"
curl_library=$(ldconfig -p | awk '$1 == "libcurl.so.4" && /x86-64/ && !seen++ { print $NF }')
check_in_depends "libcurl.so.4 (loaded on the first HTTP request)" "${curl_library:-/usr/lib/x86_64-linux-gnu/libcurl.so.4}"
check_in_depends "xdg-open (opens links and files)" "$(command -v xdg-open || echo /usr/bin/xdg-open)"
check_in_depends "the CA certificates (TLS verification)" /usr/sbin/update-ca-certificates

# --- install, start and purge in a throw-away root
run_in_throwaway_root() {  # <lower root> <what it is>
  mkdir -p "$scratch/mnt"
  rm -f "$scratch/result"
  unshare -m --propagation private bash "$0" --inside "$deb" "$scratch/mnt" "$scratch/result" "$1" \
    || fail "the throw-away root over $2 could not be used"
  result=$(cat "$scratch/result" 2>/dev/null || echo "no result")
  case $result in
    PASS) ;;
    SKIP:*)
      # The checks of the file itself still count.
      [ ${#failures[@]} -eq 0 ] || { echo "throw-away root skipped: ${result#SKIP: }"; finish; }
      skip "${result#SKIP: }" ;;
    *) fail "install, start and purge in a throw-away root over $2 (see above)" ;;
  esac
}
echo "== throw-away root over this machine's /"
run_in_throwaway_root / "this machine's /"

# Optionally again over a fresh Debian 12 made by mmdebstrap, which has only
# the test's own tools: proves that Depends is complete. Downloads the base
# system and every dependency (some 200 MB), so it is not run by default.
if [ "${PELLIX_PACKAGE_CLEAN_ROOT:-0}" = 1 ]; then
  pellix_install_packages "${PELLIX_CLEAN_ROOT_PACKAGES[@]}"
  echo "== making a clean Debian 12 root with mmdebstrap"
  started=$SECONDS
  if mmdebstrap --variant=apt --skip=cleanup/apt/lists --include=xvfb,xauth,dbus,x11-utils,xdotool,iproute2,desktop-file-utils,appstream \
       bookworm "$scratch/clean" >"$scratch/mmdebstrap.log" 2>&1; then
    cp /etc/resolv.conf "$scratch/clean/etc/resolv.conf"
    echo "clean root made in $((SECONDS - started)) s"
    run_in_throwaway_root "$scratch/clean" "a clean Debian 12"
    echo "clean root test took $((SECONDS - started)) s"
  else
    cat "$scratch/mmdebstrap.log"
    fail "mmdebstrap could not make a clean Debian 12 root"
  fi
fi
finish
