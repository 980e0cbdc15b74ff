"""FAT disk images for firmware boots, made with mkfs.vfat and mtools.

    disk = fat_disk({"EFI/BOOT/BOOTARM.EFI": image_path, "startup.nsh": "..."})

Files are given by their path on the disk ("/" separated) and their content
as bytes, text or a host path.  The image is written into the harness's
build tree, named by its content, so equal disks are made once.
"""

import hashlib
import os
import subprocess
import tempfile
from pathlib import Path, PurePosixPath

from .paths import HARNESS_BUILD_DIR

BOOT_FILE = "EFI/BOOT/BOOTARM.EFI"
DEFAULT_SIZE_MIB = 32


def _content(value):
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    if isinstance(value, str) and not os.path.exists(value):
        return value.encode("utf-8")
    return Path(value).read_bytes()


def fat_disk(files, size_mib=DEFAULT_SIZE_MIB):
    """Path of a FAT image holding files ({disk path: content})."""
    contents = {str(PurePosixPath(name)): _content(value) for name, value in files.items()}
    digest = hashlib.sha256(repr(size_mib).encode())
    for name in sorted(contents):
        digest.update(name.encode() + b"\0" + hashlib.sha256(contents[name]).digest())
    directory = HARNESS_BUILD_DIR / "disks"
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / ("fat-%s.img" % digest.hexdigest()[:16])
    if path.exists():
        return path
    with tempfile.TemporaryDirectory(dir=directory) as tmp:
        image = Path(tmp) / "disk.img"
        subprocess.run(["mkfs.vfat", "-C", str(image), str(size_mib * 1024)],
                       check=True, capture_output=True)
        made = set()
        for index, (name, data) in enumerate(sorted(contents.items())):
            parts = PurePosixPath(name).parts
            for depth in range(1, len(parts)):
                folder = "/".join(parts[:depth])
                if folder not in made:
                    subprocess.run(["mmd", "-i", str(image), "::/" + folder],
                                   check=True, capture_output=True)
                    made.add(folder)
            source = Path(tmp) / ("content-%d" % index)
            source.write_bytes(data)
            subprocess.run(["mcopy", "-i", str(image), str(source), "::/" + name],
                           check=True, capture_output=True)
        os.replace(image, path)
    return path


def disk_args(disk, drive_id="disk0"):
    """QEMU arguments attaching a disk image as a virtio-mmio block device."""
    return ["-drive", "if=none,id=%s,format=raw,file=%s" % (drive_id, disk),
            "-device", "virtio-blk-device,drive=%s" % drive_id]
