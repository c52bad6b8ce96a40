#!/usr/bin/env bash
# line-image.sh: builds the line stick, build/nvburn-line.img, a raw disk image to write to a USB stick that
# boots a bare PC (legacy BIOS or UEFI, Secure Boot too) into nvburn, and the network boot's pair of files in
# build/nvburn-line-pxe/ (a kernel, an initramfs and sample configurations for a TFTP server).
#
# The image: an MBR partition table; GRUB for legacy BIOS in the first MiB; partition 1, a FAT16 EFI system
# partition with the signed shim and GRUB, Debian's kernel and the initramfs; partition 2, FAT32 labelled
# NVBURN, the operator's folder (the demo's configuration files, its bench and a commented line.conf).
# Everything comes from Debian's packages; the kernel, shim and the signed GRUB are downloaded and unpacked
# into build/line/ only, so that building the image never changes this machine's own boot.
#
#   NVBURN_LINE_STATIC   the static build to take nvburn, nvdecode and nvledger from (default build-static)
#   NVBURN_LINE_DYNAMIC  the build with PostgreSQL for the network boot (default build-line)
#   NVBURN_JOBS          parallel build jobs (default: the number of cores)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${NVBURN_JOBS:-$(nproc)}
static_build=$root/${NVBURN_LINE_STATIC:-build-static}
dynamic_build=$root/${NVBURN_LINE_DYNAMIC:-build-line}
work=$root/build/line
image=$root/build/nvburn-line.img
pxe=$root/build/nvburn-line-pxe

step() { printf '==== line image: %s\n' "$*"; }

# Sizes, in sectors of 512 bytes. The NVBURN partition holds at least 65525 clusters of one sector, the
# least a FAT32 may have, so that every desktop system reads it as FAT32.
readonly boot_gap=2048 esp_sectors=45056 nvburn_sectors=69632

step "installing what the build needs"
bash scripts/deps.sh busybox-static grub-common grub-pc-bin mtools dosfstools fdisk cpio zstd \
  libsqlite3-dev libpq-dev nettle-dev nlohmann-json3-dev cmake g++ make binutils

mkdir -p "$work/debs"

# Runs a build step with its output in build/line/build.log, shown only when it fails.
quietly() { "$@" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }; }

step "building nvburn, nvdecode and nvledger: static, and with PostgreSQL for the network boot"
quietly cmake -S . -B "$static_build" -DCMAKE_BUILD_TYPE=Release -DNVBURN_STATIC=ON -DBUILD_TESTING=OFF
quietly cmake --build "$static_build" -j"$jobs" --target nvburn nvdecode nvledger
[ -f "$dynamic_build/CMakeCache.txt" ] ||
  quietly cmake -S . -B "$dynamic_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
quietly cmake --build "$dynamic_build" -j"$jobs" --target nvburn nvdecode nvledger

apt_update() {
  if [ "$(id -u)" -eq 0 ]; then apt-get update -qq; else sudo apt-get update -qq; fi
}

# Downloads Debian's package $1 (the version the archive has now) into build/line/debs, unpacks it
# into build/line/pkg and prints its name; a package already unpacked is not fetched again.
unpack() {
  local deb
  deb=$(cd "$work/debs" && ls "$1"_*.deb 2>/dev/null | tail -n 1 || true)
  if [ -z "$deb" ]; then
    # Package lists that are missing or older than the archive: fetched again once.
    (cd "$work/debs" && apt-get download -qq "$1" 2>/dev/null) ||
      { apt_update && (cd "$work/debs" && apt-get download -qq "$1" 2>/dev/null); }
    deb=$(cd "$work/debs" && ls "$1"_*.deb | tail -n 1)
  fi
  [ -f "$work/pkg/.$deb" ] || { dpkg-deb -x "$work/debs/$deb" "$work/pkg" && touch "$work/pkg/.$deb"; }
}

step "fetching Debian's kernel, shim and signed GRUB (unpacked in build/line only)"
kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }'; }
kernel_package=$(kernel_package)
[ -n "$kernel_package" ] || { apt_update; kernel_package=$(kernel_package); }
[ -n "$kernel_package" ] || { echo "line-image: apt knows no linux-image-amd64" >&2; exit 1; }
for p in "$kernel_package" shim-signed grub-efi-amd64-signed; do unpack "$p"; done
kernel_version=${kernel_package#linux-image-}
modules=$work/pkg/lib/modules/$kernel_version
[ -f "$work/pkg/boot/vmlinuz-$kernel_version" ] || { echo "line-image: no kernel in $kernel_package" >&2; exit 1; }

# The kernel modules the line PC needs, with everything they depend on: USB and SATA controllers and
# disks for the stick, USB keyboards for the bus question, FAT, the PC speaker, and the network
# controllers of common PCs, older ones and virtual machines for the network boot.
wanted_modules=(xhci-pci ehci-pci ohci-pci uhci-hcd usb-storage uas usbhid hid-generic sd_mod ahci ata_piix
  ata_generic virtio_pci virtio_blk virtio_scsi vfat nls_cp437 nls_iso8859-1 nls_utf8 nls_ascii pcspkr
  e1000 e1000e igb tg3 ne2k-pci virtio_net)

# Prints the path under $modules of every module named, and of the modules they need, from the
# kernel's own modules.dep (made once by busybox's depmod, the one that reads it at boot).
module_closure() {
  [ -f "$modules/modules.dep" ] || busybox depmod -b "$work/pkg" "$kernel_version"
  local name
  for name in "$@"; do
    awk -v name="$name" '
      { file = $1; sub(/:$/, "", file); base = file; sub(/.*\//, "", base); sub(/\.ko$/, "", base)
        gsub(/-/, "_", base); want = name; gsub(/-/, "_", want) }
      base == want { print file; for (i = 2; i <= NF; i++) print $i; found = 1; exit }
      END { if (!found) { print "line-image: the kernel has no module " name > "/dev/stderr"; exit 1 } }
    ' "$modules/modules.dep"
  done | sort -u
}

# Copies the program $2 and every shared library that ldd names for it into the tree $1.
copy_with_libraries() {
  local tree=$1 program=$2 library
  install -D -m 0755 "$program" "$tree/usr/bin/${program##*/}"
  strip "$tree/usr/bin/${program##*/}"
  while read -r library; do
    [ -e "$tree$library" ] || install -D -m 0755 "$(readlink -f "$library")" "$tree$library"
  done < <(ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
}

# The tree that both initramfs share: busybox, the boot script, the modules, fsck.fat.
make_common_tree() {
  local tree=$1 file files
  files=$(module_closure "${wanted_modules[@]}")
  rm -rf "$tree" && mkdir -p "$tree"/{bin,dev,etc,proc,sys,run,mnt,tmp,lib/nvburn,usr/bin,usr/share/nvburn}
  install -m 0755 "$(command -v busybox)" "$tree/bin/busybox"
  ln -s busybox "$tree/bin/sh"
  install -m 0755 line/init "$tree/init"
  install -m 0644 line/line_conf.sh line/screen.sh "$tree/lib/nvburn/"
  install -m 0755 line/udhcpc.script "$tree/lib/nvburn/"
  echo 'root:x:0:0:root:/root:/bin/sh' >"$tree/etc/passwd"
  echo 'root:x:0:' >"$tree/etc/group"
  while IFS= read -r file; do
    install -D -m 0644 "$modules/$file" "$tree/lib/modules/$kernel_version/$file"
  done <<<"$files"
  cp "$modules"/modules.{builtin,builtin.modinfo,order} "$tree/lib/modules/$kernel_version/"
  busybox depmod -b "$tree" "$kernel_version"
  copy_with_libraries "$tree" "$(command -v fsck.fat)"
}

# Packs the tree $1 into the initramfs $2: a newc cpio compressed with zstd, which the kernel
# unpacks quickly.
pack_tree() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | zstd -q -19 -T0 >"$2"
}

step "making the initramfs of the stick (static tools) and of the network boot (tools with PostgreSQL)"
make_common_tree "$work/initrd-stick"
for tool in nvburn nvdecode nvledger; do
  install -m 0755 "$static_build/$tool" "$work/initrd-stick/usr/bin/$tool"
  strip "$work/initrd-stick/usr/bin/$tool"
done
echo stick >"$work/initrd-stick/etc/nvburn-line"
pack_tree "$work/initrd-stick" "$work/initrd-stick.img"
make_common_tree "$work/initrd-pxe"
for tool in nvburn nvdecode nvledger; do copy_with_libraries "$work/initrd-pxe" "$dynamic_build/$tool"; done
echo network >"$work/initrd-pxe/etc/nvburn-line"
pack_tree "$work/initrd-pxe" "$work/initrd-pxe.img"

step "making GRUB for legacy BIOS"
grub-mkimage -O i386-pc -o "$work/core.img" -p '(,msdos1)/boot/grub' \
  biosdisk part_msdos fat normal linux boot configfile echo test search sleep
core_sectors=$(( ($(stat -c %s "$work/core.img") + 511) / 512 ))
[ "$core_sectors" -lt "$boot_gap" ] || { echo "line-image: GRUB's core image does not fit before partition 1" >&2; exit 1; }

step "making the EFI system partition"
esp=$work/esp.img
rm -f "$esp"
mkfs.fat -F 16 -n NVBOOT -i 4e564231 -C "$esp" $((esp_sectors / 2)) >/dev/null
export MTOOLS_SKIP_CHECK=1
mmd -i "$esp" ::/EFI ::/EFI/BOOT ::/EFI/debian ::/boot ::/boot/grub
mcopy -i "$esp" "$work/pkg/usr/lib/shim/shimx64.efi.signed" ::/EFI/BOOT/BOOTX64.EFI
mcopy -i "$esp" "$work/pkg/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed" ::/EFI/BOOT/grubx64.efi
mcopy -i "$esp" line/grub.cfg ::/EFI/debian/grub.cfg
mcopy -i "$esp" line/grub.cfg ::/boot/grub/grub.cfg
mcopy -i "$esp" "$work/pkg/boot/vmlinuz-$kernel_version" ::/boot/vmlinuz
mcopy -i "$esp" "$work/initrd-stick.img" ::/boot/initrd.img

step "making the NVBURN partition: the demo's files and a commented line.conf"
part=$work/nvburn.img
rm -f "$part"
mkfs.fat -F 32 -s 1 -S 512 -n NVBURN -i 4e564232 -C "$part" $((nvburn_sectors / 2)) >/dev/null
mcopy -i "$part" demo/*.cfg ::/
mmd -i "$part" ::/bench
mcopy -i "$part" bench/demo.json ::/bench/demo.json
mcopy -i "$part" line/line.conf ::/line.conf

step "putting the disk image together"
rm -f "$image.new"
truncate -s $(( (boot_gap + esp_sectors + nvburn_sectors) * 512 )) "$image.new"
sfdisk -q "$image.new" <<EOF
label: dos
label-id: 0x4e564255
unit: sectors
$boot_gap,$esp_sectors,ef,*
$((boot_gap + esp_sectors)),$nvburn_sectors,c
EOF
dd if="$esp" of="$image.new" bs=512 seek=$boot_gap conv=notrunc status=none
dd if="$part" of="$image.new" bs=512 seek=$((boot_gap + esp_sectors)) conv=notrunc status=none
# GRUB's boot sector into the MBR, before the disk signature and the partition table; its jump over
# the check of the BIOS's drive number becomes two NOPs, as grub-install does for a hard disk, since
# some BIOSes hand a USB stick over with a wrong drive number. The core image follows in sector 1.
dd if=/usr/lib/grub/i386-pc/boot.img of="$image.new" bs=440 count=1 conv=notrunc status=none
printf '\x90\x90' | dd of="$image.new" bs=1 seek=$((0x66)) conv=notrunc status=none
dd if="$work/core.img" of="$image.new" bs=512 seek=1 conv=notrunc status=none
mv "$image.new" "$image"

step "writing the network boot's files"
rm -rf "$pxe" && mkdir -p "$pxe/nvburn"
cp "$work/pkg/boot/vmlinuz-$kernel_version" "$pxe/vmlinuz"
cp "$work/initrd-pxe.img" "$pxe/initrd.img"
cp line/pxe/boot.ipxe line/pxe/pxelinux.cfg line/pxe/dnsmasq.conf "$pxe/"
cp demo/*.cfg "$pxe/nvburn/"

printf '==== line image: %s, %s MiB (kernel %s); network boot in %s\n' "${image#"$root"/}" \
  $(( $(stat -c %s "$image") / 1048576 )) "$kernel_version" "${pxe#"$root"/}"
