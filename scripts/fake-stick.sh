#!/bin/sh
# Try Quillet without a USB stick: builds a small system tree for QUILLET_TEST_ROOT with
# the root file system on an internal disk (C:) and plugs or pulls one Zindle.
#
#   scripts/fake-stick.sh init /tmp/fake              # the tree, no stick
#   QUILLET_TEST_ROOT=/tmp/fake make run               # in another terminal
#   scripts/fake-stick.sh plug /tmp/fake MyBot [FILE]...   # mounted with FILEs on it
#   scripts/fake-stick.sh unplug /tmp/fake
#
# The stick is a USB disk of vendor "VEXO" (so it counts as a Zindle) whose partition
# carries the label; its files live in DIR/media/sdb1. The mount table is replaced whole
# at every change, as the program's watch expects.
set -eu

usage() {
  echo "usage: $0 init DIR | plug DIR LABEL [FILE]... | unplug DIR" >&2
  exit 2
}

[ $# -ge 2 ] || usage
command=$1
root=$(realpath -m "$2")
shift 2

ata=/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0
usb=/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2
scsi=$usb/1-2:1.0/host6/target6:0:0/6:0:0:0

put() {  # put FILE TEXT: writes TEXT and a line end below the tree
  mkdir -p "$(dirname "$root$1")"
  printf '%s\n' "$2" >"$root$1"
}

node() {  # node NAME MAJOR:MINOR DIRECTORY: a block device node and its two links
  put "$3/dev" "$2"
  ln -sfn "$root$3" "$root/sys/dev/block/$2"
  ln -sfn "$root$3" "$root/sys/class/block/$1"
}

disk() {  # disk NAME MAJOR:MINOR SCSI-DEVICE REMOVABLE VENDOR MODEL
  put "$3/vendor" "$5"
  put "$3/model" "$6"
  put "$3/rev" "1.00"
  node "$1" "$2" "$3/block/$1"
  put "$3/block/$1/removable" "$4"
  ln -sfn "$root$3" "$root$3/block/$1/device"
}

mounts() {  # mounts [STICK-DIRECTORY]: the mount table, with the stick when given
  table="22 1 8:1 / / rw,relatime shared:22 - ext4 /dev/sda1 rw"
  if [ $# -gt 0 ]; then
    table="$table
23 1 8:17 / $1 rw,relatime shared:23 - vfat /dev/sdb1 rw"
  fi
  printf '%s\n' "$table" >"$root/proc/self/mountinfo.new"
  mv "$root/proc/self/mountinfo.new" "$root/proc/self/mountinfo"
}

case $command in
init)
  [ $# -eq 0 ] || usage
  mkdir -p "$root/proc/self" "$root/proc/net" "$root/sys/dev/block" "$root/sys/class/block" \
    "$root/run/udev/data" "$root/dev/disk/by-label" "$root/media"
  disk sda 8:0 "$ata" 0 "ATA     " "Internal Disk   "
  node sda1 8:1 "$ata/block/sda/sda1"
  put "$ata/block/sda/sda1/partition" 1
  mounts
  echo "Start Quillet with QUILLET_TEST_ROOT=$root"
  ;;
plug)
  [ $# -ge 1 ] || usage
  label=$1
  shift
  put "$usb/idVendor" 1d6b
  put "$usb/idProduct" 0042
  put "$usb/serial" FAKE0001
  put "$usb/1-2:1.0/bInterfaceClass" 08
  disk sdb 8:16 "$scsi" 1 "VEXO    " "Stick           "
  node sdb1 8:17 "$scsi/block/sdb/sdb1"
  put "$scsi/block/sdb/sdb1/partition" 1
  printf 'E:ID_FS_TYPE=vfat\nE:ID_FS_LABEL=%s\n' "$label" >"$root/run/udev/data/b8:17"
  mkdir -p "$root/media/sdb1"
  for file in "$@"; do
    cp "$file" "$root/media/sdb1/"
  done
  mounts "$root/media/sdb1"
  ;;
unplug)
  [ $# -eq 0 ] || usage
  mounts
  ;;
*)
  usage
  ;;
esac
