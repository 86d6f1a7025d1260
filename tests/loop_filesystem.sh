#!/usr/bin/env bash
# Makes, mounts and removes the filesystem image that a test run keeps its temporary directories
# on, so that the tests also meet filesystems that share blocks between files (XFS, btrfs), and
# one that keeps its files in memory (tmpfs, which needs no image), and those of USB sticks and
# memory cards, which fold the case of names (vfat and exfat).
#
#   loop_filesystem.sh mount TYPE DIR    makes DIR/image, a TYPE filesystem in it, and mounts it
#                                        on DIR/mnt through a loop device
#   loop_filesystem.sh unmount TYPE DIR  unmounts it, which frees the loop device, and removes
#                                        the image
#
# Where it cannot mount (not root, no mkfs.TYPE, no loop device), mount leaves DIR/mnt an
# ordinary directory, writes why to DIR/unmounted, and still succeeds: the tests then skip and
# say why, and the note stays for the run's summary until the next mount.
set -euo pipefail

if (($# != 3)) || [[ $1 != mount && $1 != unmount ]]; then
  echo "usage: loop_filesystem.sh mount|unmount TYPE DIR" >&2
  exit 2
fi
action=$1 type=$2 dir=$3

# A run that was killed may have left its image mounted.
if mountpoint -q "$dir/mnt" 2>/dev/null; then
  umount "$dir/mnt"
fi
if [[ $action == unmount ]]; then
  rm -rf "$dir/mnt" "$dir/image"
  exit 0
fi

rm -rf "$dir"
mkdir -p "$dir/mnt"
options=loop
case $type in
  xfs) make=(mkfs.xfs -q -m reflink=1) ;;
  btrfs) make=(mkfs.btrfs -q) ;;
  # They keep no owners or modes: every file is the mounting user's, open to all.
  vfat | exfat) make=("mkfs.$type") options=loop,umask=0 ;;
  *) make=("mkfs.$type" -q) ;;
esac

why=
if ((EUID != 0)); then
  why="mounting a filesystem for the tests needs root"
elif [[ $type == tmpfs ]]; then
  if ! output=$(mount -t tmpfs -o size=512M tmpfs "$dir/mnt" 2>&1); then
    why="mount -t tmpfs failed: $output"
  fi
elif ! command -v "${make[0]}" >/dev/null; then
  why="${make[0]} is not installed"
else
  # XFS wants at least 300 MiB; the file stays sparse, so only what the tests write is used.
  truncate -s 512M "$dir/image"
  if ! output=$("${make[@]}" "$dir/image" 2>&1); then
    why="${make[*]} failed: $output"
  elif ! output=$(mount -o "$options" "$dir/image" "$dir/mnt" 2>&1); then
    why="mount -o $options failed: $output"
    # After the attempt, which loads a module where there is one.
    grep -qw "$type" /proc/filesystems || why="this kernel cannot mount $type: $why"
  elif [[ $(findmnt -n -o FSTYPE --mountpoint "$dir/mnt") != "$type" ]]; then
    umount "$dir/mnt"
    why="the image did not mount as $type"
  fi
fi

if [[ -n $why ]]; then
  rm -f "$dir/image"
  echo "$why" >"$dir/unmounted"
  echo "no $type image for the tests: $why"
else
  # The tests may run as any user once it is mounted.
  [[ $type == vfat || $type == exfat ]] || chmod 1777 "$dir/mnt"
  echo "$type image mounted on $dir/mnt ($(findmnt -n -o SOURCE --mountpoint "$dir/mnt"))"
fi
