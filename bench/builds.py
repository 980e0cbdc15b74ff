"""The two builds the benchmark compares: this tree, and the baseline, the
sources and flags of commit BASELINE_COMMIT (before the unpacking-speed
work) taken from the repository's history into a folder of its own, built
with its own tools/build-image and build tree.  The baseline gets the very
stream this tree's build made, so the two differ only in the boot program.
"""

import os
import shutil
import subprocess
from pathlib import Path

from boot_images import BootImage, read_symbols
from payloads import BENCH_BUILD, ROOT

BASELINE_COMMIT = "280da32"


def baseline_tree(commit_name=BASELINE_COMMIT):
    """(folder of the sources of commit_name, None), or (None, why there is
    none).  Each commit has a folder of its own, kept for the next run."""
    if shutil.which("git") is None:
        return None, "git is not installed"
    found = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--verify", "--quiet",
                            commit_name + "^{commit}"], capture_output=True, text=True)
    if found.returncode != 0:
        shallow = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--is-shallow-repository"],
                                 capture_output=True, text=True).stdout.strip()
        return None, ("commit %s is not in this repository's history%s"
                      % (commit_name, " (a shallow clone)" if shallow == "true" else ""))
    commit = found.stdout.strip()
    tree = BENCH_BUILD / ("baseline" if commit_name == BASELINE_COMMIT else "commit-" + commit[:12])
    stamp = tree / ".commit"
    if stamp.is_file() and stamp.read_text().strip() == commit:
        return tree, None
    shutil.rmtree(tree, ignore_errors=True)
    tree.mkdir(parents=True)
    archive = subprocess.Popen(["git", "-C", str(ROOT), "archive", commit], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", str(tree)], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        raise SystemExit("git archive %s failed" % commit)
    stamp.write_text(commit + "\n")
    return tree, None


def build_image_in(tree, kernel, directory, stream=None):
    """Builds an image around kernel with tree's tools/build-image (tree's
    own build folder for any tree but this one); returns a BootImage."""
    directory = Path(directory)
    work, output = directory / "work", directory / "image.bin"
    env = dict(os.environ)
    if Path(tree).resolve() != ROOT:
        env["HALVO_BUILD"] = str(Path(tree) / "build")
    args = [str(Path(tree) / "tools" / "build-image"), "--work", str(work)]
    if stream is not None:
        args += ["--stream", str(stream)]
    subprocess.run(args + [str(kernel), str(output)], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    elf = work / "image.elf"
    return BootImage(path=output, elf=elf, work=work, kernel_size=os.path.getsize(kernel),
                     symbols=read_symbols(elf))
