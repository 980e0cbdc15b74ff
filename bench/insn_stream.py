"""The decoder's instruction stream, recorded by the project's QEMU plugin
(insn_stream_plugin.c) on one boot, and what it costs on real cores by
estimate.

The plugin counts the instructions run in the decoder's code (the input
sections of DECODER_OBJECTS in the image's link map, where they run after
any self-copy), samples windows of that stream and simulates bimodal and
gshare branch predictors over every branch of it.  WINDOWS windows of
WINDOW_LENGTH instructions, spread evenly over the decoding, go through
llvm-mca's scheduling model of each core of CORES (one pass each, no
caches: every load hits); their cycles per instruction, times the
decoder's instructions per unpacked byte, plus the mispredicted branches
per byte times the core's penalty, is the estimate of cycles per byte.
"""

import re
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

from payloads import BENCH_BUILD, ROOT

PLUGIN_SOURCE = Path(__file__).resolve().parent / "insn_stream_plugin.c"
PLUGIN = BENCH_BUILD / "insn_stream_plugin.so"
PLUGIN_INCLUDE = BENCH_BUILD / "qemu-plugin-include"
FETCH_PLUGIN_HEADER = ROOT / "tools" / "fetch-qemu-plugin-header"

# The decoder: the LZMA2 decoder, the branch filter, the stream parser, the
# CRC32 and the memory routines they call.
DECODER_OBJECTS = ["xz_dec_lzma2.o", "xz_dec_bcj.o", "xz_dec_stream.o", "xz_crc32.o",
                   "string_routines.o"]
WINDOWS = 32
WINDOW_LENGTH = 20_000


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
    """(link address, end) of each input section of DECODER_OBJECTS that the
    link kept, from the image's link map."""
    text = (image.work / "image.map").read_text()
    text = text[text.index("Linker script and memory map"):]
    ranges = []
    for match in re.finditer(r"^ (\.text\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$", text, re.M):
        start, size, source = int(match.group(2), 16), int(match.group(3), 16), match.group(4)
        if size and re.search(r"[/(](%s)\)?$" % "|".join(map(re.escape, DECODER_OBJECTS)), source):
            ranges.append((start, start + size))
    if not ranges:
        raise SystemExit("no decoder code in %s" % (image.work / "image.map"))
    return ranges


def plugin_args(image, load, destination, out):
    """The -plugin argument that records the decoder of image, loaded at
    load with the kernel going to destination, into out."""
    shift = load + image.copy_distance(load, destination)
    interval = max(WINDOW_LENGTH, image.kernel_size * 4 // WINDOWS)
    options = ["out=%s" % out, "stop=%#x" % destination,
               "interval=%d" % interval, "window=%d" % WINDOW_LENGTH]
    options += ["range=%#x-%#x" % (lo + shift, hi + shift) for lo, hi in decoder_ranges(image)]
    return ["-plugin", ",".join([str(PLUGIN)] + options)]


@dataclass
class Stream:
    """What the plugin recorded: the decoder's instructions, the branch
    counts, and the sampled windows, each a list of A32 instruction words."""
    insns: int
    branches: dict
    windows: list


def read_stream(path):
    blocks, windows, insns, branches = {}, [], None, {}
    for line in Path(path).read_text().splitlines():
        fields = line.split()
        if fields[0] == "insns":
            insns = int(fields[1])
        elif fields[0] == "branches":
            branches = {fields[i]: int(fields[i + 1]) for i in range(1, len(fields), 2)}
        elif fields[0] == "block":
            blocks[int(fields[1])] = [int(word, 16) for word in fields[3:]]
        elif fields[0] == "window" and len(fields) > 1:
            windows.append([word for index in fields[1:] for word in blocks[int(index)]])
    if insns is None:
        raise SystemExit("the instruction-stream plugin wrote no counts into %s" % path)
    if len(windows) > WINDOWS:
        windows = [windows[i * len(windows) // WINDOWS] for i in range(WINDOWS)]
    return Stream(insns=insns, branches=branches, windows=windows)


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
    text = disassembly([w for window in stream.windows for w in window])
    programs = [[text[w] for w in window if w in text] for window in stream.windows]
    sampled = sum(len(p) for p in programs)
    values = {"stream insns": stream.insns / size}
    counts = stream.branches
    values["branches conditional"] = counts["conditional"] / size
    values["branches indirect"] = counts["indirect"] / size
    misses = {}
    for predictor in PREDICTORS:
        misses[predictor] = (counts[predictor + "_misses"] + counts["indirect_misses"]) / size
        values["misses " + predictor] = misses[predictor]
    for core in CORES:
        per_insn = sum(mca_cycles(core, programs)) / sampled
        values["cycles %s core" % core.name] = per_insn * values["stream insns"]
        for predictor in PREDICTORS:
            values["cycles %s %s" % (core.name, predictor)] = (
                values["cycles %s core" % core.name] + core.penalty * misses[predictor])
    return values
