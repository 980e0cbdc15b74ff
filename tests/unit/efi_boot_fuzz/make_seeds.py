#!/usr/bin/env python3
"""Writes the seed corpus of the whole-boot fuzzer into seeds/.

Each seed is a handful of records of the fuzzer's input format (see
boot_input.h): a tag byte, a length byte (0xff: a 16-bit length follows)
and the payload. The device trees are built here by hand, small and
readable; some are then broken in the ways that firmware and disks have
been seen to break them.

    tests/unit/efi_boot_fuzz/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, "seeds")

# ---- records -------------------------------------------------------------


def record(tag, payload=b""):
    if len(payload) < 0xFF:
        return tag.encode() + bytes([len(payload)]) + payload
    return tag.encode() + b"\xff" + struct.pack("<H", len(payload)) + payload


def options(text):
    return record("O", text.encode())


def firmware_tree(blob):
    return record("T", blob)


def file(name, blob, reported_size=None, read_chunk=0):
    flags = 1 if reported_size is not None else 0
    return record("F", bytes([len(name)]) + name.encode() + bytes([flags]) +
                  struct.pack("<QH", reported_size or 0, read_chunk) + blob)


def initrd(count=10000, announced=None, loaded=None, size_status=0, load_status=0):
    flags = (1 if announced is not None else 0) | (2 if loaded is not None else 0)
    return record("I", struct.pack("<IBIIBB", count, flags, announced or 0, loaded or 0,
                                   size_status, load_status))


CONVENTIONAL, BOOT_DATA, RUNTIME_CODE, RUNTIME_DATA, RESERVED, MMIO = 7, 4, 5, 6, 0, 11


def region(memory_type, start_page, pages, runtime=False, high=False):
    flags = (1 if runtime else 0) | (2 if high else 0)
    return record("M", struct.pack("<BBII", memory_type, flags, start_page, pages))


def descriptor_size(size):
    return record("D", struct.pack("<H", size - 40))


SERVICES = ["AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool", "FreePool",
            "CreateEvent", "SetTimer", "WaitForEvent", "CloseEvent", "HandleProtocol",
            "LocateHandle", "LocateDevicePath", "InstallConfigurationTable", "ExitBootServices",
            "Stall", "DisconnectController", "LocateProtocol", "GetVariable",
            "SetVirtualAddressMap", "OutputString", "ReadKeyStroke", "any"]


def map_event(service, nth, grow=0):
    return record("E", struct.pack("<BHB", SERVICES.index(service), nth, grow))


# Indexes among the failing statuses of boot_input.cpp.
DEVICE_ERROR, INVALID_PARAMETER = 0, 1


def fault(service, nth, status=DEVICE_ERROR, times=1):
    return record("X", struct.pack("<BHBB", SERVICES.index(service), nth, status, times))


def processor(cpsr=0x600001d3, sctlr=0x00c5187d, hsctlr=0x30c50830, id_mmfr0=0x10201105):
    return record("C", struct.pack("<IIII", cpsr, sctlr, hsctlr, id_mmfr0))


def secure_boot(setting):
    return record("S", bytes([["none", "disabled", "enabled", "unknown"].index(setting)]))


def graphics(current, *modes):
    return record("G", bytes([current]) + b"".join(struct.pack("<HHB", *m) for m in modes))


def rng(*answers):
    return record("R", bytes(answers))


def tpm_log():
    return record("P")


def properties(memory_protection=None, runtime_supported=None):
    flags = (1 if memory_protection is not None else 0) | (2 if runtime_supported is not None else 0)
    return record("A", struct.pack("<BQI", flags, memory_protection or 0, runtime_supported or 0))


def unpacked_size(size):
    return record("K", struct.pack("<I", size))


# ---- device trees --------------------------------------------------------

FDT_MAGIC = 0xD00DFEED
BEGIN_NODE, END_NODE, PROP, END = 1, 2, 3, 9


def cells(*values):
    return b"".join(struct.pack(">I", v) for v in values)


def text(value):
    return value.encode() + b"\0"


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def fdt(root, reservations=(), version=17, strings_size=None):
    """A flattened tree. root is (name, [(property, bytes)], [children])."""
    strings = b""
    offsets = {}

    def name_offset(name):
        nonlocal strings
        if name not in offsets:
            offsets[name] = len(strings)
            strings += text(name)
        return offsets[name]

    def node(name, props, children):
        out = struct.pack(">I", BEGIN_NODE) + pad4(text(name))
        for prop, value in props:
            out += struct.pack(">III", PROP, len(value), name_offset(prop)) + pad4(value)
        for child in children:
            out += node(*child)
        return out + struct.pack(">I", END_NODE)

    structure = node(*root) + struct.pack(">I", END)
    rsvmap = b"".join(struct.pack(">QQ", a, s) for a, s in reservations) + b"\0" * 16
    header_size = 40
    off_rsvmap = header_size
    off_struct = off_rsvmap + len(rsvmap)
    off_strings = off_struct + len(structure)
    blob = structure + strings
    total = off_strings + len(strings)
    padding = -total % 8
    total += padding
    header = struct.pack(">10I", FDT_MAGIC, total, off_struct, off_strings, off_rsvmap,
                         version, 16, 0,
                         len(strings) if strings_size is None else strings_size,
                         len(structure))
    return header + rsvmap + blob + b"\0" * padding


def set_header_word(blob, index, value):
    return blob[:4 * index] + struct.pack(">I", value) + blob[4 * index + 4:]


def board_tree(model, chosen=None, reservations=()):
    """A small board like QEMU's virt machine: memory, a CPU, a UART."""
    children = [
        ("memory@40000000", [("device_type", text("memory")), ("reg", cells(0, 0x40000000, 0, 0x8000000))], []),
        ("cpus", [("#address-cells", cells(1)), ("#size-cells", cells(0))],
         [("cpu@0", [("device_type", text("cpu")), ("compatible", text("arm,cortex-a15")),
                     ("reg", cells(0))], [])]),
        ("pl011@9000000", [("compatible", text("arm,pl011\0arm,primecell")),
                           ("reg", cells(0, 0x09000000, 0, 0x1000)), ("interrupts", cells(0, 1, 4))], []),
    ]
    if chosen is not None:
        children.append(("chosen", chosen, []))
    return fdt(("", [("interrupt-parent", cells(0x8001)), ("model", text(model)),
                     ("compatible", text("halvo,test-board")), ("#address-cells", cells(2)),
                     ("#size-cells", cells(2))], children),
               reservations=reservations)


FILE_TREE = board_tree("halvo,file-tree")
FIRMWARE_TREE = board_tree("halvo,firmware-tree",
                           chosen=[("bootargs", text("from the firmware")),
                                   ("stdout-path", text("/pl011@9000000"))],
                           reservations=[(0x48000000, 0x100000), (0x49000000, 0x2000)])


# A board with an empty property, as an interrupt controller has one.
EMPTY_PROPERTY_TREE = fdt(("", [("compatible", text("halvo,test-board")), ("#address-cells", cells(2)),
                                ("#size-cells", cells(2))],
                           [("intc@8000000", [("compatible", text("arm,cortex-a15-gic")),
                                              ("interrupt-controller", b""),
                                              ("#interrupt-cells", cells(3))], []),
                            ("memory@40000000", [("device_type", text("memory")),
                                                 ("reg", cells(0, 0x40000000, 0, 0x8000000))], [])]))
EMPTY_PROPERTY = 4


def unterminated_reservations(blob):
    """The reservation map moved to the tree's last 8 bytes: half an entry
    (which does not read as the terminating one), whose rest would lie
    past the tree's end."""
    total = struct.unpack(">I", blob[4:8])[0]
    blob = set_header_word(blob + b"halvo!!\0", 1, total + 8)
    return set_header_word(blob, 4, total)


def misaligned_structure(blob):
    """The structure block said to start 2 bytes later: still inside the
    tree, but off the 4-byte alignment of its tokens."""
    return set_header_word(blob, 2, struct.unpack(">I", blob[8:12])[0] + 2)


def misaligned_reservations(blob):
    """The reservation map said to start 4 bytes later, off the 8-byte
    alignment of its entries."""
    return set_header_word(blob, 4, struct.unpack(">I", blob[16:20])[0] + 4)


def version16_without_strings(blob):
    """A version-16 header whose strings block is said to be empty."""
    return set_header_word(set_header_word(blob, 5, 16), 8, 0)


NOP = 4


def property_length_offsets(blob):
    """Where the length word of each property of a tree lies, found by
    walking its structure block."""
    at = struct.unpack(">I", blob[8:12])[0]
    found = []
    while at + 4 <= len(blob):
        token = struct.unpack(">I", blob[at:at + 4])[0]
        at += 4
        if token == BEGIN_NODE:
            at = (blob.index(b"\0", at) + 4) & ~3
        elif token == PROP:
            found.append(at)
            at = (at + 8 + struct.unpack(">I", blob[at:at + 4])[0] + 3) & ~3
        elif token != END_NODE and token != NOP:
            break
    return found


def property_length(blob, index, length):
    """The length word of the index-th property set to length, whatever
    its value holds."""
    at = property_length_offsets(blob)[index]
    return blob[:at] + struct.pack(">I", length) + blob[at + 4:]


def empty_property_length(blob, index, length):
    """As property_length, for a property that holds no bytes."""
    assert blob[property_length_offsets(blob)[index]:][:4] == b"\0\0\0\0"
    return property_length(blob, index, length)


def nop_before_root(blob):
    """A no-op token in front of the root node; the blocks behind it and
    the sizes move on by its 4 bytes."""
    words = list(struct.unpack(">10I", blob[:40]))
    off_struct = words[2]
    words[1] += 4  # total size
    words[3] += 4  # strings
    words[9] += 4  # structure size
    return (struct.pack(">10I", *words) + blob[40:off_struct] + struct.pack(">I", NOP) +
            blob[off_struct:])


def version2_header_only(blob):
    """The 32 bytes of a version-2 header and nothing behind them."""
    return set_header_word(set_header_word(blob, 5, 2), 6, 2)[:32]


# ---- the seeds -----------------------------------------------------------

FULL_OPTIONS = "console=ttyAMA0 dtb=board.dtb root=/dev/vda"

SEEDS_BY_NAME = {
    # Kinds of boot.
    "boot_from_files": options(FULL_OPTIONS) + file("board.dtb", FILE_TREE) +
        firmware_tree(FIRMWARE_TREE) + graphics(0, (1024, 768, 1), (800, 600, 0)) +
        initrd() + rng() + tpm_log(),
    "boot_over_firmware_tree": options("console=ttyAMA0") + firmware_tree(FIRMWARE_TREE) +
        initrd(3000) + secure_boot("disabled"),
    "boot_generated_tree_quiet": options("quiet noinitrd") + initrd(),
    "boot_null_options": b"",
    "boot_two_files_in_chunks": options("dtb=a.dtb dtb=b.dtb") +
        file("a.dtb", FILE_TREE[:100], read_chunk=64) + file("b.dtb", FILE_TREE[100:]),
    "boot_secure_boot_ignores_dtb": options(FULL_OPTIONS) + file("board.dtb", FILE_TREE) +
        firmware_tree(FIRMWARE_TREE) + secure_boot("enabled"),
    "boot_randomised_runtime_map": options("nokaslr efi=disable_early_pci_dma") + rng(0, 0) +
        properties(runtime_supported=0x80),
    "boot_keep_physical_map": options("efi=novamap") + properties(memory_protection=1),
    "boot_hyp_mode": processor(cpsr=0x600001da) + options("debug"),
    "boot_odd_utf16_options": record("U", "dtb=board.dtb \u00e9".encode("utf-16-le") + b"\x3d\xd8x") +
        file("board.dtb", FILE_TREE),
    # Memory maps: many regions, runtime regions, memory above 4 GiB, a
    # large descriptor, growth while the map is read, a stale key at the exit.
    "map_many_regions": options("console=ttyAMA0") + descriptor_size(64) +
        region(CONVENTIONAL, 0, 0x8000) + region(RESERVED, 0x18000, 16) +
        region(CONVENTIONAL, 0x9000, 0x4000) + region(RUNTIME_CODE, 0x40000, 3, runtime=True) +
        region(RUNTIME_DATA, 0x40200, 512, runtime=True) + region(MMIO, 0x9000, 1, runtime=True) +
        region(CONVENTIONAL, 0, 0x10000, high=True) + region(BOOT_DATA, 0x50000, 8),
    "map_grows_while_read": options(FULL_OPTIONS) + file("board.dtb", FILE_TREE) + initrd() +
        map_event("GetMemoryMap", 1, grow=7) + map_event("AllocatePool", 4, grow=3),
    "map_key_stale_at_exit": options("console=ttyAMA0") + firmware_tree(FIRMWARE_TREE) +
        map_event("ExitBootServices", 1, grow=2),
    "map_key_stale_twice": options("console=ttyAMA0") + initrd() +
        map_event("ExitBootServices", 1) + map_event("ExitBootServices", 2),
    "map_overlapping_regions": region(CONVENTIONAL, 0x100, 0x9000) +
        region(CONVENTIONAL, 0x8000, 0x4000) + region(RUNTIME_CODE, 0x100, 4, runtime=True),
    # Injected faults of a whole boot.
    "fault_exit_fails": options(FULL_OPTIONS) + file("board.dtb", FILE_TREE) + initrd() +
        graphics(0, (640, 480, 1)) + fault("ExitBootServices", 1),
    "fault_release_fails": options(FULL_OPTIONS) + file("board.dtb", FILE_TREE) + initrd() +
        fault("ExitBootServices", 1, INVALID_PARAMETER, 2) + fault("FreePages", 1),
    "fault_memreserve_install_fails": options("console=ttyAMA0") + firmware_tree(FIRMWARE_TREE) +
        fault("InstallConfigurationTable", 3),
    "fault_every_pool_late": options(FULL_OPTIONS) + file("board.dtb", FILE_TREE) +
        fault("AllocatePool", 6, times=40),
    # The faults a whole-boot fuzzer found before this one existed.
    "found_1_dtb_file_reservations_unterminated": options("dtb=board.dtb") +
        file("board.dtb", unterminated_reservations(FILE_TREE)),
    "found_1_firmware_tree_reservations_unterminated": options("console=ttyAMA0") +
        firmware_tree(unterminated_reservations(FIRMWARE_TREE)),
    "found_2_dtb_file_version16_no_strings": options("dtb=board.dtb") +
        file("board.dtb", version16_without_strings(FILE_TREE)),
    "found_2_firmware_tree_version16_no_strings": options("console=ttyAMA0") +
        firmware_tree(version16_without_strings(FIRMWARE_TREE)),
    "found_3_dtb_file_shorter_than_header": options("dtb=board.dtb") +
        file("board.dtb", FILE_TREE[:12]),
    "found_4_no_lpae_and_table_kept": processor(id_mmfr0=0x10201104) +
        fault("InstallConfigurationTable", 2),
    "found_5_initrd_loads_less_then_exit_fails": options("console=ttyAMA0") +
        initrd(100, announced=30000) + fault("ExitBootServices", 1),
    "found_5_initrd_loads_nothing_then_exit_fails": options("console=ttyAMA0") +
        initrd(10000, loaded=0) + fault("ExitBootServices", 1),
    "found_6_descriptor_size_not_multiple_of_8": options(FULL_OPTIONS) +
        file("board.dtb", FILE_TREE) + descriptor_size(44),
    # What this fuzzer found next: a failed exit that kept the final map's
    # buffer (fault_exit_fails and map_key_stale_twice show it too), a
    # provider that reports no bytes loaded, trees whose blocks lie off
    # their alignment.
    "fuzzed_exit_fails_after_stale_key": options("console=ttyAMA0") +
        map_event("ExitBootServices", 1) + fault("ExitBootServices", 2),
    "fuzzed_initrd_reports_nothing_loaded": options("console=ttyAMA0") +
        initrd(10000, loaded=0),
    "fuzzed_dtb_file_structure_misaligned": options("dtb=board.dtb") +
        file("board.dtb", misaligned_structure(FILE_TREE)),
    "fuzzed_firmware_tree_reservations_misaligned": options("console=ttyAMA0") +
        firmware_tree(misaligned_reservations(FIRMWARE_TREE)),
    # What a differential run against libfdt's full check found: a
    # property's length that wraps back to its own tag (a hang), empty
    # properties whose lengths wrap to -3..-1 (a broken tree for the
    # kernel), a no-op before the root (a sound tree refused), a version-2
    # header read past its 32 bytes.
    "found_7_dtb_file_property_length_wraps_to_its_tag": options("dtb=board.dtb") +
        file("board.dtb", property_length(FILE_TREE, 1, 0xFFFFFFF4)),
    "found_7_firmware_tree_property_length_wraps_to_its_tag": options("console=ttyAMA0") +
        firmware_tree(set_header_word(property_length(FIRMWARE_TREE, 3, 0xFFFFFFF4), 5, 16)),
    "found_8_dtb_file_empty_property_length_wraps": options("dtb=board.dtb") +
        file("board.dtb", empty_property_length(EMPTY_PROPERTY_TREE, EMPTY_PROPERTY, 0xFFFFFFFD)),
    "found_8_firmware_tree_empty_property_length_wraps": options("console=ttyAMA0") +
        firmware_tree(empty_property_length(EMPTY_PROPERTY_TREE, EMPTY_PROPERTY, 0xFFFFFFFF)),
    "found_9_dtb_file_nop_before_root": options("console=ttyAMA0 dtb=board.dtb") +
        file("board.dtb", nop_before_root(FILE_TREE)),
    "found_9_firmware_tree_nop_before_root": options("console=ttyAMA0") +
        firmware_tree(nop_before_root(FIRMWARE_TREE)),
    "found_10_dtb_file_version2_header_only": options("dtb=board.dtb") +
        file("board.dtb", version2_header_only(FILE_TREE)),
}


def main():
    os.makedirs(SEEDS, exist_ok=True)
    for name in os.listdir(SEEDS):
        os.remove(os.path.join(SEEDS, name))
    for name, data in SEEDS_BY_NAME.items():
        with open(os.path.join(SEEDS, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
