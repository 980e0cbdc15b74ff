#!/usr/bin/env python3
"""Boot benchmark: guest instructions per unpacked byte, on real A32 code
and on synthetic filler, against the baseline build and U-Boot's gzip boot.

    bench/boot_benchmark.py [--mib N] [--filler-mib N] [--jobs N] [--baseline COMMIT]
                            [--no-estimate]

Every boot runs under QEMU's -icount shift=0,sleep=off, where one guest
instruction is one nanosecond of guest time, so the figures repeat exactly
run after run.  For each payload (test kernel in front, which checks every
boot it is handed) and for this tree's build and the baseline's (commit
builds.BASELINE_COMMIT or the one given, same stream), it prints:

- instructions per unpacked byte on the legacy path (QEMU's loader, reset
  to kernel entry, less the floor) on ARM926, Cortex-A9 and Cortex-A15,
  and on the firmware path (EDK2, image entry to kernel entry);
- on Cortex-A15 the split into LZMA decoding, CRC32, branch filter and the
  rest, from breakpoints on the decoder's entry points (call_trace);
- the cycle estimate of the decoder (insn_stream): its instructions per
  unpacked byte, its branches and mispredictions per byte under two
  predictor models, and cycles per byte on an in-order and an out-of-order
  core's llvm-mca model, without and with the mispredictions' penalty;
- the image size, the boot program's size (the image less the stream) and
  the decoder's heap use;
- the floor: the raw kernel booted by QEMU's loader with no boot image;
- U-Boot's bootm of the same kernel as a gzip uImage and as a stored one.

It is not a test and has no pass mark: it prints figures.  It installs
what it needs through tools/install-deps (as root, or with sudo).
"""

import argparse
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "system"))
sys.path.insert(0, str(HERE))

from builds import BASELINE_COMMIT, baseline_tree, build_image_in  # noqa: E402
from firmware_path import checked_boot, firmware_path_ticks  # noqa: E402
from legacy_path import PROCESSORS, floor_steps, heap_use, image_stream, image_trace  # noqa: E402
from payloads import ROOT, real_code_kernel, synthetic_kernel  # noqa: E402
from uboot_boot import uboot_boot  # noqa: E402
import insn_stream  # noqa: E402

# The split: each part is the own time of the decoder's entry points named
# (their time less that of the others they call); the rest is the boot
# program's share less the parts.
SPLIT_PARTS = [
    ("LZMA decoding", ["xz_dec_lzma2_run"]),
    ("CRC32", ["xz_crc32", "xz_crc32_init"]),
    ("branch filter", ["xz_dec_bcj_run"]),
]
SPLIT_PROCESSOR = "cortex-a15"
TRACED = [name for _, names in SPLIT_PARTS for name in names]
STREAM_PROCESSOR = SPLIT_PROCESSOR


def stream_estimate(image, processor):
    return insn_stream.estimate(image_stream(image, processor), image.kernel_size)


def measure_build(pool, image, estimate):
    """Futures of every figure of one build's image."""
    jobs = {}
    if estimate:
        stream_processor = next(p for p in PROCESSORS if p.name == STREAM_PROCESSOR)
        jobs["estimate"] = pool.submit(stream_estimate, image, stream_processor)
    for processor in PROCESSORS:
        names = TRACED if processor.name == SPLIT_PROCESSOR else ()
        jobs["legacy", processor.name] = pool.submit(image_trace, image, processor, names)
    jobs["firmware"] = pool.submit(firmware_path_ticks, image)
    jobs["firmware checked"] = pool.submit(checked_boot, image.path)
    jobs["heap"] = pool.submit(heap_use, image)
    return jobs


def measure_payload(pool, label, kernel, scratch, trees, estimate):
    """Builds the images of kernel for every tree and starts every run
    (the cycle estimate where estimate); returns the futures."""
    jobs = {"kernel": kernel, "label": label, "builds": {}}
    stream = None
    for number, (name, tree) in enumerate(trees):
        image = build_image_in(tree, kernel, scratch / ("build%d" % number), stream)
        stream = stream or image.stream
        jobs["builds"][name] = {"image": image, "stream": stream,
                                "runs": measure_build(pool, image, estimate)}
    for processor in PROCESSORS:
        jobs["floor", processor.name] = pool.submit(floor_steps, kernel, processor)
    for compression in ("gzip", "none"):
        jobs["uboot", compression] = pool.submit(uboot_boot, kernel, scratch, compression)
    return jobs


def figures(jobs):
    """The results of one payload's runs: {build: {figure: value}}, floor, U-Boot."""
    size = jobs["kernel"].stat().st_size
    floors = {p.name: jobs["floor", p.name].result() for p in PROCESSORS}
    builds = {}
    for name, build in jobs["builds"].items():
        runs = build["runs"]
        file_size = build["image"].path.stat().st_size
        values = {"image size": file_size,
                  "before payload": build["image"].symbol("payload_stream"),
                  "less payload": file_size - build["stream"].stat().st_size}
        for processor in PROCESSORS:
            trace = runs["legacy", processor.name].result()
            share = trace.total - floors[processor.name]
            values["legacy " + processor.name] = share / size
            if processor.name == SPLIT_PROCESSOR:
                rest = share
                for part, names in SPLIT_PARTS:
                    own = sum(trace.own.get(n, 0) for n in names)
                    values["split " + part] = own / size
                    rest -= own
                values["split rest"] = rest / size
                values["split total"] = share
        firmware = runs["firmware"].result()
        runs["firmware checked"].result()
        values["firmware"] = (firmware["kernel"] - firmware["entry"]) / size
        values["firmware exact"] = firmware["exact"]
        values["heap"] = runs["heap"].result()
        if "estimate" in runs:
            values.update(runs["estimate"].result())
        builds[name] = values
    uboot = {c: jobs["uboot", c].result() for c in ("gzip", "none")}
    return size, floors, builds, uboot


def ratio(values, baseline, key):
    if baseline is None or not baseline.get(key):
        return ""
    return "%8.3fx" % (values[key] / baseline[key])


def print_estimate(row):
    print("  cycle estimate per unpacked byte, decoder only (per part %d to %d windows of %d"
          " instructions" % (insn_stream.WINDOWS, 2 * insn_stream.WINDOWS - 1, insn_stream.WINDOW_LENGTH))
    print("  through llvm-mca; mispredictions: 4096-entry bimodal and 12-bit gshare models,"
          " a last-target table):")
    row("  decoder instructions (plugin count)", "stream insns", "%.2f")
    row("  conditional branches", "branches conditional", "%.2f")
    for predictor in insn_stream.PREDICTORS:
        row("  mispredicted branches, %s" % predictor, "misses " + predictor, "%.3f")
    for core in insn_stream.CORES:
        row("  %s (%s), no branch penalty" % (core.name, core.kind),
            "cycles %s core" % core.name, "%.2f")
        for part, _ in insn_stream.PARTS:
            row("    of which %s" % part, "cycles %s %s" % (core.name, part), "%.2f")
        for predictor in insn_stream.PREDICTORS:
            row("  %s, %s, %d-cycle penalty" % (core.name, predictor, core.penalty),
                "cycles %s %s" % (core.name, predictor), "%.2f")


def print_payload(label, size, floors, builds, uboot, baseline_name):
    current = builds["this build"]
    baseline = builds.get(baseline_name)
    print()
    print("payload: %s, %d bytes unpacked" % (label, size))
    heading = "  %-44s%12s" % ("", "this build")
    if baseline is not None:
        heading += "%12s%10s" % (baseline_name, "ratio")
    print(heading)

    def row(text, key, form):
        line = "  %-44s%12s" % (text, form % current[key])
        if baseline is not None:
            line += "%12s%10s" % (form % baseline[key], ratio(current, baseline, key))
        print(line)

    row("image size, bytes", "image size", "%d")
    row("boot program before the payload, bytes", "before payload", "%d")
    row("the file less the payload stream, bytes", "less payload", "%d")
    print("  instructions per unpacked byte (legacy: less the floor):")
    for processor in PROCESSORS:
        row("  legacy, %s (%s, row %d)" % (processor.name, processor.machine, processor.row),
            "legacy " + processor.name, "%.2f")
    row("  EDK2 on virt, image entry to kernel entry", "firmware", "%.2f")
    print("  split on the legacy path, %s, per unpacked byte (share):" % SPLIT_PROCESSOR)
    for part in [p for p, _ in SPLIT_PARTS] + ["rest"]:
        key = "split " + part
        whole = current["legacy " + SPLIT_PROCESSOR]
        line = "    %-40s%14s" % (part, "%.2f %5.1f%%" % (current[key], 100 * current[key] / whole))
        if baseline is not None:
            base_whole = baseline["legacy " + SPLIT_PROCESSOR]
            line += "%14s%8s" % ("%.2f %5.1f%%" % (baseline[key], 100 * baseline[key] / base_whole),
                                  ratio(current, baseline, key))
        print(line)
    if "stream insns" in current:
        print_estimate(row)
    used, blocks = current["heap"]
    print("  decoder heap use: %d bytes in %d blocks (of 65536)%s"
          % (used, blocks, "" if baseline is None else "; %s: %d bytes in %d blocks"
             % ((baseline_name,) + tuple(baseline["heap"]))))
    if not all(b["firmware exact"] for b in builds.values()):
        print("  (EDK2: the firmware idled before ExitBootServices; the entry's time assumes"
              " it did not between the image's entry and ExitBootServices)")
    print("  floor, the raw kernel by QEMU's loader, reset to kernel entry: %s instructions"
          % ", ".join("%s %d" % (name, value) for name, value in floors.items()))
    gzip_size, gzip_total = uboot["gzip"]
    none_size, none_total = uboot["none"]
    print("  U-Boot bootm on virt, reset to kernel entry (start-up and load included):")
    print("    gzip -9 uImage    %9d bytes (%.2fx this build's image), %.2f instructions per byte"
          % (gzip_size, gzip_size / current["image size"], gzip_total / size))
    print("    stored uImage     %9d bytes, %.2f instructions per byte" % (none_size, none_total / size))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=float, default=8,
                        help="size of the real-code payload, MiB (default 8)")
    parser.add_argument("--filler-mib", type=float, default=8,
                        help="MiB of synthetic filler behind the test kernel (default 8)")
    parser.add_argument("--jobs", type=int, default=4, help="QEMU runs at a time (default 4)")
    parser.add_argument("--baseline", default=BASELINE_COMMIT,
                        help="the commit to compare with (default %s)" % BASELINE_COMMIT)
    parser.add_argument("--no-estimate", action="store_true",
                        help="instruction counts only, no cycle estimate")
    args = parser.parse_args()

    subprocess.run([str(ROOT / "tools" / "install-deps"), "--bench"], check=True)
    why_no_estimate = "--no-estimate" if args.no_estimate else insn_stream.tools_missing()
    if not why_no_estimate:
        insn_stream.build_plugin()
    trees = [("this build", ROOT)]
    baseline, why_not = baseline_tree(args.baseline)
    if baseline is not None:
        trees.append((args.baseline, baseline))

    print("Boot benchmark: guest instructions under QEMU -icount shift=0,sleep=off")
    if baseline is None:
        print("no baseline build: %s; figures only" % why_not)
    else:
        print("ratio: this build against commit %s's sources and flags, same stream" % args.baseline)
    if why_no_estimate:
        print("no cycle estimate: %s" % why_no_estimate)
    payloads = [("real A32 code (test kernel + Debian armel libraries)", real_code_kernel(args.mib)),
                ("synthetic filler (test kernel + code-like filler)", synthetic_kernel(args.filler_mib))]
    with tempfile.TemporaryDirectory(prefix="halvo-bench-") as scratch, \
            ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        started = []
        for number, (label, kernel) in enumerate(payloads):
            folder = Path(scratch) / str(number)
            folder.mkdir()
            started.append(measure_payload(pool, label, kernel, folder, trees,
                                           estimate=not why_no_estimate))
        for jobs in started:
            print_payload(jobs["label"], *figures(jobs), args.baseline)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
