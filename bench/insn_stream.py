"""The decoder's instruction stream, recorded by the project's QEMU plugin
(insn_stream_plugin.c) on one boot, and what it costs on real cores by
estimate.

The plugin counts the instructions run in each part of the decoder's code
(PARTS: the input sections of those objects in the image's link map, where
they run after any self-copy), samples WINDOWS to twice as many windows of
WINDOW_LENGTH instructions spread evenly over each part's stream, and
simulates bimodal and gshare branch predictors over every branch of the
decoder.  The windows go through llvm-mca's scheduling model of each core
of CORES (one pass each, no caches: every load hits); each part's cycles
per instruction there, times its instructions per unpacked byte, summed
over the parts, plus the mispredicted branches per byte times the core's
penalty, is the estimate of cycles per byte.  Sampling each part on its
own keeps a short part with slow code (the CRC32 runs once, over the whole
output, at the end) from weighing by chance.
"""

import re
import shutil
import subprocess
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

from payloads import BENCH_BUILD, ROOT

PLUGIN_SOURCE = Path(__file__).resolve().parent / "insn_stream_plugin.c"
PLUGIN = BENCH_BUILD / "insn_stream_plugin.so"
PLUGIN_INCLUDE = BENCH_BUILD / "qemu-plugin-include"
FETCH_PLUGIN_HEADER = ROOT / "tools" / "fetch-qemu-plugin-header"

# The decoder's parts and their objects: the LZMA2 decoder with the stream
# parser and the memory routines they call, the CRC32, the branch filter.
PARTS = [
    ("LZMA decoding", ["xz_dec_lzma2.o", "xz_dec_stream.o", "string_routines.o"]),
    ("CRC32", ["xz_crc32.o"]),
    ("branch filter", ["xz_dec_bcj.o"]),
]
WINDOWS = 128
WINDOW_LENGTH = 10_000


@dataclass
class Core:
    name: str
    triple: str
    kind: str
    penalty: int                 # cycles a mispredicted branch costs


# Penalties: about the depth of each core's pipeline from fetch to the
# branch's resolution (8 stages for Cortex-R52, 15 and more for Cortex-A57).
# llvm-mca's Cortex-A9 model cannot schedule LDM and STM.
CORES = [
    Core("cortex-r52", "armv8r", "in order", 8),
    Core("cortex-a57", "armv8a", "out of order", 15),
]
PREDICTORS = ["gshare", "bimodal"]
LLVM_MC = "llvm-mc-14"
LLVM_MCA = "llvm-mca-14"
# llvm-mca runs at a time, over all the builds' estimates together.
MCA_RUNS = threading.BoundedSemaphore(4)


def tools_missing():
    """Why no estimate can be made here, or None."""
    for tool in (LLVM_MC, LLVM_MCA, "gcc"):
        if shutil.which(tool) is None:
            return "%s is not installed (tools/install-deps --bench)" % tool
    return None


def build_plugin():
    """Builds the plugin for the installed QEMU's plugin header (once, before
    the runs that load it)."""
    subprocess.run([str(FETCH_PLUGIN_HEADER), str(PLUGIN_INCLUDE)], check=True)
    header = PLUGIN_INCLUDE / "qemu-plugin.h"
    if not PLUGIN.exists() or PLUGIN.stat().st_mtime < max(
            PLUGIN_SOURCE.stat().st_mtime, header.stat().st_mtime):
        part = PLUGIN.with_name(PLUGIN.name + ".part")
        subprocess.run(["gcc", "-O2", "-Wall", "-Wextra", "-shared", "-fPIC",
                        "-I" + str(PLUGIN_INCLUDE), str(PLUGIN_SOURCE), "-o", str(part)], check=True)
        part.replace(PLUGIN)


def decoder_ranges(image):
    """(link address, end, part number) of each input section of the objects
    of PARTS that the link kept, from the image's link map."""
    text = (image.work / "image.map").read_text()
    text = text[text.index("Linker script and memory map"):]
    ranges = []
    for match in re.finditer(r"^ (\.text\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$", text, re.M):
        start, size, source = int(match.group(2), 16), int(match.group(3), 16), match.group(4)
        for number, (_, objects) in enumerate(PARTS):
            if size and re.search(r"[/(](%s)\)?$" % "|".join(map(re.escape, objects)), source):
                ranges.append((start, start + size, number))
    if not ranges:
        raise SystemExit("no decoder code in %s" % (image.work / "image.map"))
    merged = []
    for start, end, part in sorted(ranges):
        if merged and merged[-1][2] == part and start - merged[-1][1] < 4:
            merged[-1] = (merged[-1][0], end, part)      # the next function of the part
        else:
            merged.append((start, end, part))
    return merged


def plugin_args(image, load, destination, out):
    """The -plugin argument that records the decoder of image, loaded at
    load with the kernel going to destination, into out."""
    shift = load + image.copy_distance(load, destination)
    options = ["out=%s" % out, "stop=%#x" % destination,
               "windows=%d" % WINDOWS, "window=%d" % WINDOW_LENGTH]
    options += ["range=%#x-%#x/%d" % (lo + shift, hi + shift, part)
                for lo, hi, part in decoder_ranges(image)]
    return ["-plugin", ",".join([str(PLUGIN)] + options)]


@dataclass
class Stream:
    """What the plugin recorded: each part's instructions and sampled
    windows (lists of A32 instruction words), and the branch counts."""
    insns: dict
    windows: dict
    branches: dict


def read_stream(path):
    blocks, windows, insns, branches = {}, {}, {}, None
    for line in Path(path).read_text().splitlines():
        fields = line.split()
        if fields[0] == "insns":
            insns[int(fields[1])] = int(fields[2])
        elif fields[0] == "branches":
            branches = {fields[i]: int(fields[i + 1]) for i in range(1, len(fields), 2)}
        elif fields[0] == "block":
            blocks[int(fields[1])] = [int(word, 16) for word in fields[3:]]
        elif fields[0] == "window":
            windows.setdefault(int(fields[1]), []).append(
                [word for index in fields[2:] for word in blocks[int(index)]])
    if branches is None or not insns:
        raise SystemExit("the instruction-stream plugin wrote no counts into %s" % path)
    return Stream(insns=insns, windows=windows, branches=branches)


def disassembly(words):
    """{word: assembly text} for the A32 instruction words that LLVM decodes."""
    unique = sorted(set(words))
    listing = " ".join("0x%02x" % b for word in unique for b in word.to_bytes(4, "little"))
    out = subprocess.run([LLVM_MC, "--disassemble", "-show-encoding", "-triple=armv7"],
                         input=listing, capture_output=True, text=True, check=True).stdout
    text = {}
    for line in out.splitlines():
        match = re.match(r"^\s*(.*?)\s*@ encoding: \[(.*)\]$", line)
        if match:
            encoding = bytes(int(b, 16) for b in match.group(2).split(","))
            text[int.from_bytes(encoding, "little")] = match.group(1).replace("\t", " ")
    return text


def mca_cycles(core, programs):
    """Total cycles llvm-mca gives each program (a list of instruction
    texts), run once through core's model."""
    with tempfile.TemporaryDirectory(prefix="halvo-mca-") as scratch:
        source = Path(scratch) / "windows.s"
        with open(source, "w") as out:
            for number, program in enumerate(programs):
                out.write("# LLVM-MCA-BEGIN w%d\n%s\n# LLVM-MCA-END\n" % (number, "\n".join(program)))
        with MCA_RUNS:
            report = subprocess.run([LLVM_MCA, "-mtriple=" + core.triple, "-mcpu=" + core.name,
                                     "-iterations=1", "-resource-pressure=false",
                                     "-instruction-info=false", str(source)],
                                    capture_output=True, text=True, check=True).stdout
    cycles = [int(c) for c in re.findall(r"^Total Cycles:\s+(\d+)$", report, re.M)]
    if len(cycles) != len(programs):
        raise SystemExit("llvm-mca (%s) reported %d regions of %d" % (core.name, len(cycles), len(programs)))
    return cycles


def estimate(stream, size):
    """{figure: value per unpacked byte} of a recorded stream."""
    text = disassembly([w for windows in stream.windows.values() for window in windows
                        for w in window])
    programs = {part: [[text[w] for w in window if w in text] for window in windows]
                for part, windows in stream.windows.items()}
    sampled = sum(len(w) for windows in stream.windows.values() for w in windows)
    kept = sum(len(p) for windows in programs.values() for p in windows)
    if kept < sampled * 0.999:
        raise SystemExit("llvm-mc decodes only %d of the %d sampled instructions" % (kept, sampled))
    values = {"stream insns": sum(stream.insns.values()) / size}
    counts = stream.branches
    values["branches conditional"] = counts["conditional"] / size
    values["branches indirect"] = counts["indirect"] / size
    misses = {}
    for predictor in PREDICTORS:
        misses[predictor] = (counts[predictor + "_misses"] + counts["indirect_misses"]) / size
        values["misses " + predictor] = misses[predictor]
    with ThreadPoolExecutor(max_workers=len(CORES) * len(programs)) as pool:
        cycles = {(core.name, part): pool.submit(mca_cycles, core, windows)
                  for core in CORES for part, windows in programs.items()}
    for core in CORES:
        core_cycles = 0
        for part, windows in programs.items():
            per_insn = sum(cycles[core.name, part].result()) / sum(len(p) for p in windows)
            values["cycles %s %s" % (core.name, PARTS[part][0])] = per_insn * stream.insns[part] / size
            core_cycles += per_insn * stream.insns[part] / size
        values["cycles %s core" % core.name] = core_cycles
        for predictor in PREDICTORS:
            values["cycles %s %s" % (core.name, predictor)] = core_cycles + core.penalty * misses[predictor]
    return values
