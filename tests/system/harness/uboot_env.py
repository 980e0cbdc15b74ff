"""An environment flash for U-Boot (qemu_arm) that boots without waiting.

U-Boot keeps its environment at offset 0 of the second flash bank (64 MiB,
0x40000 bytes of environment).  The image holds U-Boot's own default
environment, taken from u-boot.bin, with bootdelay=0; it is built once and
cached under build/harness/.
"""

import hashlib
import os
import re
import subprocess
import tempfile

from .paths import HARNESS_BUILD_DIR, MKENVIMAGE, UBOOT_BIN

ENV_SIZE = 0x40000
FLASH_SIZE = 64 << 20
_VARIABLE = re.compile(rb"^[A-Za-z0-9_.]+=")


def default_environment(uboot_bin=UBOOT_BIN):
    """U-Boot's built-in default environment as a list of "name=value" strings.

    The default environment is one block of NUL-terminated "name=value"
    strings ending in an empty string; it is found around its "bootdelay="
    entry and extended while the neighbouring strings are variables too.
    """
    data = uboot_bin.read_bytes()
    at = data.find(b"\0bootdelay=")
    if at < 0:
        raise RuntimeError("no default environment found in %s" % uboot_bin)
    start = at + 1
    while True:
        prev_end = start - 1                     # the NUL before the string
        prev_start = data.rfind(b"\0", 0, prev_end) + 1
        if prev_start >= prev_end or not _VARIABLE.match(data[prev_start:prev_end]):
            break
        start = prev_start
    end = data.find(b"\0\0", start)
    entries = data[start:end].split(b"\0")
    if not all(_VARIABLE.match(e) for e in entries):
        raise RuntimeError("default environment of %s looks malformed" % uboot_bin)
    return [e.decode("latin-1") for e in entries]


def bootdelay0_environment(uboot_bin=UBOOT_BIN):
    env = [e for e in default_environment(uboot_bin) if not e.startswith("bootdelay=")]
    return env + ["bootdelay=0"]


def uboot_env_flash(uboot_bin=UBOOT_BIN, extra_settings=()):
    """Path of a 64 MiB flash image whose environment is U-Boot's default
    with bootdelay=0 (and extra_settings, "name=value" strings, replacing
    entries of the same name)."""
    env = bootdelay0_environment(uboot_bin)
    for setting in extra_settings:
        name = setting.split("=", 1)[0] + "="
        env = [e for e in env if not e.startswith(name)] + [setting]
    text = "".join(e + "\n" for e in env).encode("latin-1")
    if any("\n" in e for e in env):
        raise ValueError("environment values must not contain newlines")
    key = hashlib.sha256(uboot_bin.read_bytes() + b"\0" + text).hexdigest()[:16]
    flash = HARNESS_BUILD_DIR / ("uboot-env-%s.img" % key)
    if flash.exists():
        return flash
    HARNESS_BUILD_DIR.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=HARNESS_BUILD_DIR) as tmp:
        txt = os.path.join(tmp, "env.txt")
        img = os.path.join(tmp, "env.img")
        with open(txt, "wb") as f:
            f.write(text)
        subprocess.run([MKENVIMAGE, "-s", hex(ENV_SIZE), "-o", img, txt], check=True)
        with open(img, "r+b") as f:
            f.truncate(FLASH_SIZE)
        os.replace(img, flash)
    return flash
