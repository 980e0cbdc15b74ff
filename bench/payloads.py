"""The benchmark's payloads: the test kernel in front, so that every boot
is checked by it, followed by

- real A32 machine code: the ".text" of Debian armel libraries, which
  tools/fetch-bench-payload fetches (pinned, checked, cached), cut so that
  the whole kernel has the asked size;
- or the synthetic code-like filler of tools/make-test-kernel.

The kernel's header then holds the size and the CRC-32 of the whole file,
which the test kernel checks at run time.
"""

import os
import subprocess
from pathlib import Path

from harness import build_test_kernel, make_test_kernel_module

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("HALVO_BUILD", ROOT / "build")).resolve()
BENCH_BUILD = BUILD / "bench"
FETCH_BENCH_PAYLOAD = ROOT / "tools" / "fetch-bench-payload"
MIB = 1 << 20


def real_code_kernel(total_mib):
    """Path of the test kernel followed by armel library code, total_mib
    MiB in all (a multiple of 4 bytes)."""
    code_file = BENCH_BUILD / "armel-code.bin"
    subprocess.run([str(FETCH_BENCH_PAYLOAD), str(code_file)], check=True)
    code = code_file.read_bytes()
    kernel = build_test_kernel(0).read_bytes()
    total = int(total_mib * MIB) & ~3
    if total < len(kernel) or total - len(kernel) > len(code):
        raise SystemExit("a real-code payload of %g MiB needs %d to %d bytes of kernel and code"
                         % (total_mib, len(kernel), len(kernel) + len(code)))
    image = make_test_kernel_module().finish_kernel(kernel + code[:total - len(kernel)], 0)
    path = BENCH_BUILD / ("kernel-armel-%gmib.bin" % total_mib)
    path.parent.mkdir(parents=True, exist_ok=True)
    if not path.exists() or path.read_bytes() != image:
        part = path.with_name(path.name + ".part")
        part.write_bytes(image)
        os.replace(part, path)
    return path


def synthetic_kernel(filler_mib):
    """Path of the test kernel with filler_mib MiB of synthetic filler."""
    return build_test_kernel(filler_mib)
