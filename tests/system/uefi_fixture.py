"""Hand-made UEFI hand-over records for the test kernel's firmware checks.

A fixture is what the firmware path leaves in memory for the kernel, made
without any firmware: a system table with its configuration tables, the
records the boot image installs, and a final memory map, all in one blob
loaded with QEMU's generic loader, plus the source of a device tree whose
/chosen points at them.  Tests change single fields to break one rule.
"""

import struct
import uuid
from dataclasses import dataclass, field

from harness import TEST_BOARD_COMPATIBLE

PAGE = 0x1000
DESCRIPTOR_SIZE = 48                 # EDK2's size; the kernel must use the stated one
EFI_MEMORY_RUNTIME = 1 << 63

# Memory types
LOADER_DATA = 2
RUNTIME_CODE = 5
RUNTIME_DATA = 6
CONVENTIONAL = 7
ACPI_RECLAIM = 9

CPU_STATE_RECORD_GUID = "ef79e4aa-3c3d-4989-b902-07a943e550d2"
MEMRESERVE_CONFIG_GUID = "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2"
RNG_SEED_TABLE_GUID = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"
TPM_LOG_TABLE_GUID = "b7799cb0-eca2-4943-9667-1fae07b747fa"
DISPLAY_TABLE_GUID = "e03fc20a-85dc-406e-b90e-4ab502371d95"


def guid_bytes(text):
    """The EFI_GUID layout of a GUID (the first three fields little-endian)."""
    return uuid.UUID(text).bytes_le


@dataclass
class Descriptor:
    type: int
    physical: int
    pages: int
    virtual: int = 0
    attribute: int = 0xF             # UC WC WT WB

    def pack(self):
        return struct.pack("<IIQQQQ", self.type, 0, self.physical, self.virtual, self.pages,
                           self.attribute).ljust(DESCRIPTOR_SIZE, b"\0")


def spec_id_event():
    """The header event of a crypto-agile TPM log (TCG_PCR_EVENT form)."""
    data = b"Spec ID Event03\0" + struct.pack("<IBBBBI", 0, 0, 2, 0, 2, 1) + \
        struct.pack("<HH", 0xB, 32) + b"\0"
    return struct.pack("<II20sI", 0, 3, bytes(20), len(data)) + data


def display_record_800x600(framebuffer=0x10000000):
    """A display record as the boot image fills it for ramfb's 800x600 BGRX mode."""
    rec = bytearray(64)
    rec[0x0F] = 0x70
    struct.pack_into("<HHH", rec, 0x12, 800, 600, 32)
    struct.pack_into("<II", rec, 0x18, framebuffer, 3200 * 600)
    struct.pack_into("<H", rec, 0x24, 3200)
    rec[0x26:0x2E] = bytes([8, 16, 8, 8, 8, 0, 8, 24])
    struct.pack_into("<H", rec, 0x32, 1)
    struct.pack_into("<II", rec, 0x36, 1, 0)
    return rec


@dataclass
class Fixture:
    """Records at base (page-aligned), in five pages:
    0 system table and configuration array (runtime data)
    1 processor state record, memory-reservation table, TPM log (loader data)
    2 random seed table (ACPI reclaim)
    3 display record (runtime data)
    4 the final memory map (loader data)
    """
    base: int
    signature: bytes = b"IBI SYST"
    cpu_state: tuple = (0x600001D3, 0x30C51835, 0x600001D3, 0x30C51835)
    memreserve: bytes = bytes(16)
    seed: bytes = bytes(range(1, 33))
    tpm_log: bytes = field(default_factory=spec_id_event)
    tpm_format: int = 2
    display: bytes = field(default_factory=display_record_800x600)
    tables: tuple = ("cpu", "memreserve", "seed", "tpm", "display")
    # Runtime regions placed before the fixture's own pages in map order:
    # the packing example (a 3-page region 8 KiB past a 64 KiB boundary, a
    # 2 MiB region on a 2 MiB boundary, a 1-page region on a 2 MiB boundary,
    # a 3 MiB region 1 MiB past one), with the addresses the exit gives them.
    extra_runtime: list = field(default_factory=lambda: [
        Descriptor(RUNTIME_CODE, 0x4A002000, 3, 0x20002000),
        Descriptor(RUNTIME_DATA, 0x4A200000, 512, 0x20200000),
        Descriptor(RUNTIME_CODE, 0x4A400000, 1, 0x20400000),
        Descriptor(RUNTIME_DATA, 0x4A700000, 768, 0x20410000),
    ])
    # VirtualStart of the fixture's own runtime pages 0 and 3, continuing the
    # packing above: page 0 at the next 64 KiB step, page 3 (size 16 KiB from
    # its 64 KiB base) at the one after.
    page0_virtual: int = 0x20710000
    page3_virtual: int = 0x20723000
    config_pointer_virtual: bool = True

    @property
    def system_table(self):
        return self.base

    @property
    def memory_map(self):
        return self.base + 4 * PAGE

    def descriptors(self):
        rt = EFI_MEMORY_RUNTIME | 0xF
        return ([Descriptor(CONVENTIONAL, 0x40000000, (self.base - 0x40000000) // PAGE)]
                + [Descriptor(d.type, d.physical, d.pages, d.virtual, rt) for d in self.extra_runtime]
                + [Descriptor(RUNTIME_DATA, self.base, 1, self.page0_virtual, rt),
                   Descriptor(LOADER_DATA, self.base + PAGE, 1),
                   Descriptor(ACPI_RECLAIM, self.base + 2 * PAGE, 1),
                   Descriptor(RUNTIME_DATA, self.base + 3 * PAGE, 1, self.page3_virtual, rt),
                   Descriptor(LOADER_DATA, self.base + 4 * PAGE, 1)])

    def blob(self):
        mem = bytearray(5 * PAGE)
        p1 = PAGE
        cpu_at, memreserve_at, tpm_at = p1, p1 + 0x100, p1 + 0x200
        seed_at, display_at = 2 * PAGE, 3 * PAGE
        # log_size, preboot bytes, format, then the log itself from offset 9
        tpm = struct.pack("<IIB", len(self.tpm_log), 0, self.tpm_format) + self.tpm_log + bytes(3)
        mem[cpu_at:cpu_at + 16] = struct.pack("<4I", *self.cpu_state)
        mem[memreserve_at:memreserve_at + 16] = self.memreserve
        mem[tpm_at:tpm_at + len(tpm)] = tpm
        mem[seed_at:seed_at + 4 + len(self.seed)] = struct.pack("<I", len(self.seed)) + self.seed
        mem[display_at:display_at + 64] = self.display

        where = {"cpu": (CPU_STATE_RECORD_GUID, cpu_at),
                 "memreserve": (MEMRESERVE_CONFIG_GUID, memreserve_at),
                 "seed": (RNG_SEED_TABLE_GUID, seed_at), "tpm": (TPM_LOG_TABLE_GUID, tpm_at),
                 "display": (DISPLAY_TABLE_GUID, display_at)}
        array_at = 0x100
        for i, name in enumerate(self.tables):
            guid, offset = where[name]
            struct.pack_into("<16sI", mem, array_at + 20 * i, guid_bytes(guid), self.base + offset)
        array = (self.page0_virtual if self.config_pointer_virtual else self.base) + array_at
        mem[0:8] = self.signature
        struct.pack_into("<II", mem, 64, len(self.tables), array)

        descriptors = b"".join(d.pack() for d in self.descriptors())
        mem[4 * PAGE:4 * PAGE + len(descriptors)] = descriptors
        return bytes(mem), len(descriptors)

    def chosen_properties(self, map_size):
        """The /chosen lines (dts) naming the system table and the map."""
        return ("halvo,uefi-system-table = /bits/ 64 <0x%x>;\n"
                "halvo,uefi-mmap-start = /bits/ 64 <0x%x>;\n"
                "halvo,uefi-mmap-size = <0x%x>;\n"
                "halvo,uefi-mmap-desc-size = <%d>;\n"
                "halvo,uefi-mmap-desc-ver = <1>;\n"
                % (self.system_table, self.memory_map, map_size, DESCRIPTOR_SIZE))


def device_tree_source(chosen="", root=""):
    """A minimal virt-like tree with extra /chosen and root properties."""
    return ("/dts-v1/;\n/ {\n#address-cells = <2>;\n#size-cells = <2>;\n"
            "compatible = \"%s\";\n%s\n"
            "chosen {\n%s};\n"
            "memory@40000000 { device_type = \"memory\"; reg = <0 0x40000000 0 0x10000000>; };\n"
            "};\n" % (TEST_BOARD_COMPATIBLE, root, chosen))
