"""The linked boot image as readelf shows it: its sections, symbols and
relocations (the link keeps them with --emit-relocs) and the words of its
loaded sections.  Read by tools/check-image and tools/check-relocations.

The image is linked at 0, so an address is also a file offset of the
finished image.
"""

import os
import re
import struct
import subprocess
import sys

READELF = "arm-none-eabi-readelf"


def readelf(*args):
    return subprocess.run([READELF, "-W", *args], check=True, capture_output=True, text=True).stdout


class LinkedElf:
    def __init__(self, path):
        self.path = path
        self.data = open(path, "rb").read()
        self.sections = self._sections()
        self.symbols = self._symbols()
        self.relocations = self._relocations()
        self.by_name = {s["name"]: s for s in self.symbols}
        self.by_offset = {}
        for r in self.relocations:
            self.by_offset.setdefault(r["offset"], []).append(r)

    def _sections(self):
        sections = []
        pattern = re.compile(r"^\s*\[\s*(\d+)\]\s+(\S+)\s+(\S+)"
                             r"\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)")
        for line in readelf("-S", self.path).splitlines():
            m = pattern.match(line)
            if m:
                sections.append({"index": int(m.group(1)), "name": m.group(2), "type": m.group(3),
                                 "addr": int(m.group(4), 16), "offset": int(m.group(5), 16),
                                 "size": int(m.group(6), 16)})
        return sections

    def _symbols(self):
        symbols = []
        pattern = re.compile(r"^\s*\d+:\s+([0-9a-f]+)\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*(.*)$")
        for line in readelf("-s", self.path).splitlines():
            m = pattern.match(line)
            if m:
                symbols.append({"value": int(m.group(1), 16), "size": int(m.group(2)),
                                "type": m.group(3), "ndx": m.group(6), "name": m.group(7).strip()})
        return symbols

    def _relocations(self):
        relocations = []
        target = None
        header = re.compile(r"^Relocation section '\.rela?(\S+)'")
        row = re.compile(r"^([0-9a-f]{8})\s+[0-9a-f]{8}\s+(R_ARM_\w+)\s+([0-9a-f]{8})?\s*(.*)$")
        for line in readelf("-r", self.path).splitlines():
            m = header.match(line)
            if m:
                target = m.group(1)
                continue
            m = row.match(line)
            if m and target:
                relocations.append({"offset": int(m.group(1), 16), "type": m.group(2),
                                    "symbol_value": int(m.group(3), 16) if m.group(3) else 0,
                                    "symbol": m.group(4).strip(), "section": target})
        return relocations

    def section(self, name):
        for s in self.sections:
            if s["name"] == name:
                return s
        return None

    def symbol(self, name):
        """The address of a symbol the checks rely on; a missing one ends the check."""
        s = self.by_name.get(name)
        if s is None:
            raise SystemExit(f"{os.path.basename(sys.argv[0])}: symbol {name} missing from {self.path}")
        return s["value"]

    def symbol_size(self, name):
        self.symbol(name)
        return self.by_name[name]["size"]

    def names_at(self, address):
        """The names of the symbols at an address, for messages."""
        return [s["name"] for s in self.symbols if s["value"] == address and s["name"]
                and s["type"] in ("NOTYPE", "FUNC", "OBJECT")]

    def label_at_or_before(self, address):
        """The highest address at or below address that a code or data
        symbol of the same section names (mapping symbols such as $d and
        absolute symbols do not count); None when there is none."""
        home = [str(sec["index"]) for sec in self.sections
                if sec["addr"] <= address < sec["addr"] + sec["size"] and sec["addr"]]
        labels = [s["value"] for s in self.symbols
                  if s["name"] and not s["name"].startswith("$") and s["ndx"] in home
                  and s["type"] in ("NOTYPE", "FUNC", "OBJECT") and s["value"] <= address]
        return max(labels, default=None)

    def relocations_at(self, address):
        return self.by_offset.get(address, [])

    def word_at(self, address):
        """The 32-bit word the link put at an address of a loaded section."""
        for s in self.sections:
            if s["type"] == "PROGBITS" and s["addr"] <= address < s["addr"] + s["size"]:
                offset = s["offset"] + address - s["addr"]
                return struct.unpack_from("<I", self.data, offset)[0]
        raise SystemExit(f"{os.path.basename(sys.argv[0])}: no file bytes at {address:#x} "
                         f"in {self.path}")
