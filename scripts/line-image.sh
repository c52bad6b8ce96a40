#!/usr/bin/env bash
# line-image.sh: builds the line stick, build/nvburn-line.img, a raw disk image to write to a USB stick that
# boots a bare PC (legacy BIOS or UEFI, Secure Boot too) into nvburn, and the network boot's pair of files in
# build/nvburn-line-pxe/ (a kernel, an initramfs and sample configurations for a TFTP server).
#
# The image: an MBR partition table; GRUB for legacy BIOS in the first MiB; partition 1, a FAT16 EFI system
# partition with the signed shim and GRUB, the line PC's kernel, Debian's signed kernel (which boots only
# where Secure Boot refuses the other, to say why nothing can be programmed there), the initramfs and the
# PostgreSQL tools; partition 2, FAT32 labelled NVBURN, the operator's folder (the demo's configuration
# files, its bench and a commented line.conf).
#
# Everything comes from Debian's packages. The line PC's kernel is built from Debian's kernel source with
# line/kernel.config (once for each source version and configuration, in build/line/kernel/); the signed
# kernel, shim and the signed GRUB are downloaded and unpacked into build/line/ only, so that building the
# image never changes this machine's own boot.
#
#   NVBURN_LINE_STATIC   the static build to take nvburn, nvdecode and nvledger from (default build-static)
#   NVBURN_LINE_DYNAMIC  the build with PostgreSQL, for a PostgreSQL ledger (default build-line)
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
readonly boot_gap=2048 esp_sectors=81920 nvburn_sectors=69632

step "installing what the build needs"
bash scripts/deps.sh busybox-static grub-common grub-pc-bin mtools dosfstools fdisk cpio zstd gzip \
  libsqlite3-dev libpq-dev nettle-dev nlohmann-json3-dev cmake g++ make binutils \
  linux-source bc bison flex libelf-dev libssl-dev

mkdir -p "$work/debs"

# Runs a build step with its output in build/line/build.log, shown only when it fails.
quietly() { "$@" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }; }

step "building nvburn, nvdecode and nvledger: static, and with PostgreSQL"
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

step "fetching Debian's signed kernel, shim and signed GRUB (unpacked in build/line only)"
kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }'; }
kernel_package=$(kernel_package)
[ -n "$kernel_package" ] || { apt_update; kernel_package=$(kernel_package); }
[ -n "$kernel_package" ] || { echo "line-image: apt knows no linux-image-amd64" >&2; exit 1; }
for p in "$kernel_package" shim-signed grub-efi-amd64-signed; do unpack "$p"; done
signed_kernel=$work/pkg/boot/vmlinuz-${kernel_package#linux-image-}
[ -f "$signed_kernel" ] || { echo "line-image: no kernel in $kernel_package" >&2; exit 1; }

# Whether the configuration $1 holds every line of line/kernel.config; names the first that it does not.
config_holds() {
  local line name
  while IFS= read -r line; do
    case $line in
      CONFIG_*=*) grep -qxF -- "$line" "$1" || { echo "$line"; return 1; } ;;
      "# CONFIG_"*" is not set") name=${line#"# "}; name=${name%" is not set"}
        ! grep -q "^$name=" "$1" || { echo "$line"; return 1; } ;;
    esac
  done <line/kernel.config
}

# Builds the line PC's kernel from the newest Debian kernel source installed, over allnoconfig with
# line/kernel.config, into build/line/kernel/KEY/ (bzImage, release, modules/); KEY follows the
# source's version and the configuration, so a kernel is built again only when one of them changes.
# Sets kernel_dir and kernel_release.
build_kernel() {
  local tarball source_package key src missing ko
  tarball=$(ls /usr/src/linux-source-*.tar.xz | sort -V | tail -n 1)
  source_package=$(basename "$tarball" .tar.xz)
  key=$({ dpkg-query -W -f='${Package} ${Version}\n' "$source_package"; cat line/kernel.config; } | sha256sum | cut -c1-16)
  kernel_dir=$work/kernel/$key
  if [ ! -f "$kernel_dir/bzImage" ]; then
    step "building the line PC's kernel from $source_package with line/kernel.config (a minute or two)"
    src=$work/kernel/src
    rm -rf "$work/kernel" && mkdir -p "$src"
    tar -xf "$tarball" -C "$src" --strip-components=1
    quietly make -C "$src" allnoconfig
    (cd "$src" && quietly scripts/kconfig/merge_config.sh -m .config "$root/line/kernel.config")
    quietly make -C "$src" olddefconfig
    missing=$(config_holds "$src/.config") ||
      { echo "line-image: the kernel's configuration does not take '$missing' of line/kernel.config" >&2; exit 1; }
    quietly make -C "$src" -j"$jobs" KBUILD_BUILD_USER=nvburn KBUILD_BUILD_HOST=line bzImage modules
    mkdir -p "$kernel_dir/modules"
    make -C "$src" -s kernelrelease >"$kernel_dir/release"
    (cd "$src" && find . -name '*.ko' -printf '%P\n') | while IFS= read -r ko; do
      install -D -m 0644 "$src/$ko" "$kernel_dir/modules/kernel/$ko"
      strip --strip-debug "$kernel_dir/modules/kernel/$ko"
    done
    cp "$src"/modules.{builtin,builtin.modinfo,order} "$kernel_dir/modules/"
    cp "$src/arch/x86/boot/bzImage" "$kernel_dir/bzImage.new" && mv "$kernel_dir/bzImage.new" "$kernel_dir/bzImage"
    rm -rf "$src"  # over a GiB, and the next build unpacks the source again anyway
  fi
  kernel_release=$(cat "$kernel_dir/release")
}
build_kernel

# Copies the program $2 into the folder $3 of the tree $1, with every shared library that ldd names for it.
copy_with_libraries() {
  local tree=$1 program=$2 folder=${3:-/usr/bin} library
  install -D -m 0755 "$program" "$tree$folder/${program##*/}"
  strip "$tree$folder/${program##*/}"
  while read -r library; do
    [ -e "$tree$library" ] || install -D -m 0755 "$(readlink -f "$library")" "$tree$library"
  done < <(ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
}

# The tree of every line PC: busybox, the boot script, fsck.fat, the static tools (SQLite only).
make_base_tree() {
  local tree=$1 tool
  rm -rf "$tree" && mkdir -p "$tree"/{bin,dev,etc,proc,sys,run,mnt,tmp,lib/nvburn,usr/bin,usr/share/nvburn}
  install -m 0755 "$(command -v busybox)" "$tree/bin/busybox"
  ln -s busybox "$tree/bin/sh"
  install -m 0755 line/init "$tree/init"
  install -m 0644 line/line_conf.sh line/screen.sh line/outcome.sh line/outcome.awk "$tree/lib/nvburn/"
  install -m 0755 line/udhcpc.script "$tree/lib/nvburn/"
  echo 'root:x:0:0:root:/root:/bin/sh' >"$tree/etc/passwd"
  echo 'root:x:0:' >"$tree/etc/group"
  copy_with_libraries "$tree" "$(command -v fsck.fat)"
  for tool in nvburn nvdecode nvledger; do
    install -m 0755 "$static_build/$tool" "$tree/usr/bin/$tool"
    strip "$tree/usr/bin/$tool"
  done
}

# What a PostgreSQL ledger needs besides: the dynamically linked nvburn and nvledger in
# /usr/lib/nvburn/postgresql with their libraries, and the network adapters' drivers. Files that the
# tree $2 holds already (the C library of fsck.fat) are left out.
make_postgresql_tree() {
  local tree=$1 base=$2 tool file
  rm -rf "$tree" && mkdir -p "$tree"
  for tool in nvburn nvledger; do copy_with_libraries "$tree" "$dynamic_build/$tool" /usr/lib/nvburn/postgresql; done
  (cd "$tree" && find . -type f) | while IFS= read -r file; do
    ! cmp -s "$tree/$file" "$base/$file" || rm "$tree/$file"
  done
  mkdir -p "$tree/lib/modules/$kernel_release"
  cp -r "$kernel_dir/modules/." "$tree/lib/modules/$kernel_release/"
  busybox depmod -b "$tree" "$kernel_release"
}

# Packs the tree $1 into a newc cpio on standard output.
cpio_of() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet); }

step "making the initramfs of the stick, its PostgreSQL tools, and the network boot's initramfs"
make_base_tree "$work/initrd-base"
make_postgresql_tree "$work/postgresql" "$work/initrd-base"
# The stick's initramfs is the base alone, compressed with zstd (small, and the kernel unpacks it
# quickly); the PostgreSQL tools wait on partition 1 as a gzip cpio, which busybox unpacks when
# line.conf names a PostgreSQL ledger.
rm -rf "$work/initrd-stick" && cp -r "$work/initrd-base" "$work/initrd-stick"
echo stick >"$work/initrd-stick/etc/nvburn-line"
cpio_of "$work/initrd-stick" | zstd -q -19 -T0 >"$work/initrd-stick.img"
cpio_of "$work/postgresql" | gzip -9 -n >"$work/postgresql.img"
rm -rf "$work/initrd-pxe" && cp -r "$work/initrd-base" "$work/initrd-pxe"
cp -r "$work/postgresql/." "$work/initrd-pxe/"
echo network >"$work/initrd-pxe/etc/nvburn-line"
cpio_of "$work/initrd-pxe" | zstd -q -19 -T0 >"$work/initrd-pxe.img"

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
mcopy -i "$esp" "$kernel_dir/bzImage" ::/boot/vmlinuz
mcopy -i "$esp" "$signed_kernel" ::/boot/vmlinuz-signed
mcopy -i "$esp" "$work/initrd-stick.img" ::/boot/initrd.img
mcopy -i "$esp" "$work/postgresql.img" ::/boot/postgresql.img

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
cp "$kernel_dir/bzImage" "$pxe/vmlinuz"
cp "$work/initrd-pxe.img" "$pxe/initrd.img"
cp line/pxe/boot.ipxe line/pxe/pxelinux.cfg line/pxe/dnsmasq.conf "$pxe/"
cp demo/*.cfg "$pxe/nvburn/"

printf '==== line image: %s, %s MiB (kernel %s); network boot in %s\n' "${image#"$root"/}" \
  $(( $(stat -c %s "$image") / 1048576 )) "$kernel_release" "${pxe#"$root"/}"
