#!/usr/bin/env bash
# The i386 Debian guest that runs the 32-bit exe where this machine's kernel
# cannot: a root made with mmdebstrap from this machine's own apt sources, a
# 6 GB ext4 disk made from it, the root's kernel, a small initrd, and a wine
# prefix made by a first boot. Made once and kept under a system cache
# directory named by a hash of the package list and of the files that make
# it, so later clones and runs on this machine reuse it and a changed list
# makes a new one. The root stays in CACHE/root until the prefix is made, so
# a first boot that fails does not cost the root again.
#
#   tests/win32guest/image.sh      prints the cache directory (made if missing)
#
# DP_WIN32_CACHE overrides the cache's top directory (by default
# /var/cache/diskpulse-i386, or ~/.cache/diskpulse-i386 where that cannot be
# written).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PACKAGES="linux-image-686 wine wine32 libwine kmod mount busybox-static procps xvfb"
top=${DP_WIN32_CACHE:-/var/cache/diskpulse-i386}
if ! mkdir -p "$top" 2>/dev/null || [ ! -w "$top" ]; then
  top=${XDG_CACHE_HOME:-$HOME/.cache}/diskpulse-i386
  mkdir -p "$top"
fi
key=$( { echo "$PACKAGES"; cat "$here/image.sh" "$here/initrd_init.sh" "$here/guest_env.sh" "$here/guest_prefix.sh"; } |
  sha256sum | cut -c1-16)
cache=$top/$key
if [ -f "$cache/ready" ]; then
  echo "$cache"
  exit 0
fi
exec 9>"$top/$key.lock"
flock 9  # another run may be making the same one
if [ -f "$cache/ready" ]; then
  echo "$cache"
  exit 0
fi
log() { echo "win32 guest: $*" >&2; }
t0=$(date +%s)
mkdir -p "$cache"
work=$(mktemp -d "$top/make.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$cache/root

make_root() {
# ---- the apt sources: this machine's Debian entries for its own release,
# read from its apt configuration (no host name is written anywhere here),
# and its date checks carried over.
. /etc/os-release
python3 - "$VERSION_CODENAME" >"$work/sources" <<'PY'
import glob, re, sys
release = sys.argv[1]
entries = []  # (uris, suites, components, signed_by)
def keep(suite):
    return suite == release or suite.startswith(release + "-") or suite.startswith(release + "/")
for f in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(f).read().splitlines()
    except OSError:
        continue
    for line in lines:
        line = line.split("#", 1)[0].strip()
        m = re.match(r"deb\s+(\[[^]]*\]\s+)?(\S+)\s+(\S+)\s+(.*)", line)
        if not m or not keep(m.group(3)):
            continue
        opts = m.group(1) or ""
        sb = re.search(r"signed-by=(\S+?)\]?(\s|$)", opts)
        entries.append(([m.group(2)], [m.group(3)], m.group(4).split(), sb.group(1) if sb else ""))
for f in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(f).read()):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line:
                continue
            k, v = line.split(":", 1)
            fields[k.strip().lower()] = v.split()
        if "deb" not in fields.get("types", []) or fields.get("enabled", ["yes"])[0] == "no":
            continue
        suites = [s for s in fields.get("suites", []) if keep(s)]
        if suites:
            entries.append((fields.get("uris", []), suites, fields.get("components", []),
                            " ".join(fields.get("signed-by", []))))
if not entries:
    sys.exit("no apt source for " + release + " in /etc/apt")
for uris, suites, comps, sb in entries:
    print("Types: deb\nURIs: %s\nSuites: %s\nComponents: %s" % (" ".join(uris), " ".join(suites), " ".join(comps)))
    if sb:
        print("Signed-By: " + sb)
    print()
PY
mv "$work/sources" "$work/host.sources"
aptopts=()
for o in Acquire::Check-Valid-Until Acquire::Check-Date; do
  v=$(apt-config shell v "$o" | sed -n "s/^v='\(.*\)'$/\1/p")
  [ -n "$v" ] && aptopts+=(--aptopt="$o \"$v\"")
done

# ---- the root. mmdebstrap runs the packages' i386 maintainer scripts: on
# this kernel directly, on one that refuses 32-bit programs through an i386
# binfmt handler (qemu-user), which mmdebstrap checks for itself.
log "making the i386 root (packages: $PACKAGES)"
mmdebstrap --arch=i386 --variant=essential --include="${PACKAGES// /,}" "${aptopts[@]}" \
  --customize-hook='rm -f "$1"/etc/apt/sources.list.d/*' \
  "$VERSION_CODENAME" "$work/root" "$work/host.sources" >"$work/mmdebstrap.log" 2>&1 ||
  { tail -30 "$work/mmdebstrap.log" >&2; log "mmdebstrap failed"; exit 1; }
mkdir -p "$work/root/mnt/ctl" "$work/root/mnt/exe"
rm -rf "$work/root/var/cache/apt/archives/"*.deb "$work/root/boot/initrd.img"*
rm -rf "$root" "$cache/root-made"
mv "$work/root" "$root"
touch "$cache/root-made"
log "root made in $(( $(date +%s) - t0 )) s"
}
[ -f "$cache/root-made" ] || make_root

kver=$(basename "$(ls -d "$root"/lib/modules/*)")
cp "$root/boot/vmlinuz-$kver" "$work/vmlinuz"

# ---- a small initrd: static busybox and the modules for the virtio disk,
# ext4 and 9p, loaded in dependency order by its /init.
ird=$work/initrd
mkdir -p "$ird/bin" "$ird/mod" "$ird/dev" "$ird/proc" "$ird/sys" "$ird/newroot"
cp "$root/bin/busybox" "$ird/bin/busybox"
cp "$here/initrd_init.sh" "$ird/init"
chmod +x "$ird/init"
moddir=$root/lib/modules/$kver
python3 - "$moddir" virtio_pci virtio_blk crc32c_generic ext4 9pnet_virtio 9p >"$work/modorder" <<'PY'
import sys, os
moddir, wanted = sys.argv[1], sys.argv[2:]
deps, byname = {}, {}
for line in open(os.path.join(moddir, "modules.dep")):
    path, rest = line.split(":", 1)
    deps[path] = rest.split()
    name = os.path.basename(path).split(".ko")[0].replace("-", "_")
    byname[name] = path
builtin = set()
for line in open(os.path.join(moddir, "modules.builtin")):
    builtin.add(os.path.basename(line.strip()).split(".ko")[0].replace("-", "_"))
order, seen = [], set()
def visit(path):
    if path in seen:
        return
    seen.add(path)
    for d in reversed(deps[path]):  # modules.dep lists the last to load first
        visit(d)
    order.append(path)
for w in wanted:
    if w in builtin:
        continue
    if w not in byname:
        sys.exit("module not found: " + w)
    visit(byname[w])
print("\n".join(order))
PY
i=0
while read -r m; do
  i=$((i + 1))
  n=$(printf '%02d-%s' $i "$(basename "$m")")
  case "$m" in
    *.xz) xz -dc "$moddir/$m" >"$ird/mod/${n%.xz}" ;;
    *.zst) zstd -qdc "$moddir/$m" >"$ird/mod/${n%.zst}" ;;
    *) cp "$moddir/$m" "$ird/mod/$n" ;;
  esac
done <"$work/modorder"
(cd "$ird" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# ---- the disk, made from the root without a loop mount
log "making the disk image"
mkfs.ext4 -q -F -L dproot -d "$root" "$work/disk.img" 6G >&2  # stdout holds only the cache directory
log "disk made after $(( $(date +%s) - t0 )) s; first boot: making the wine prefix"

# ---- the first boot makes the wine prefix, kept in the image.
ctl=$work/ctl
mkdir -p "$ctl"
cp "$here/guest_prefix.sh" "$ctl/job.sh"
"$here/boot.sh" --persist "$work" "$ctl" "$ctl" 3000 || { cat "$ctl/out" >&2 2>/dev/null; log "first boot failed"; exit 1; }
grep -qx 'prefix ready' "$ctl/out" || { tail -40 "$ctl/out" >&2; log "the wine prefix was not made"; exit 1; }
mv "$work/vmlinuz" "$work/initrd.gz" "$work/disk.img" "$cache/"
cp "$ctl/out" "$cache/prefix.log"
echo "$kver" >"$cache/kernel-version"
rm -rf "$root" "$cache/root-made"
log "made in $(( $(date +%s) - t0 )) s: $(du -sh "$cache" | cut -f1) in $cache"
touch "$cache/ready"
echo "$cache"
