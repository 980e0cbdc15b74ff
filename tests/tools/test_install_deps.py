#!/usr/bin/env python3
"""tools/install-deps never removes a package, shows apt's output when apt
fails, and waits for a busy apt instead of failing.

Runs the real script against a fake apt-get, dpkg-query and sudo on PATH:
the fakes keep the "installed" packages in a folder of their own and log
every apt-get call, so nothing on the machine changes.
"""

import os
import subprocess
import tempfile
import textwrap
import threading
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
INSTALL_DEPS = os.path.join(TOP, "tools", "install-deps")
BUILD_PACKAGES = ["make", "gcc-arm-none-eabi", "binutils-arm-none-eabi", "xz-utils",
                  "bzip2", "patch", "python3", "ca-certificates"]

# FAKE: the fakes' folder.  installed/NAME marks an installed package;
# conflicts/NAME holds the package that installing NAME removes;
# lock_tries holds how many more calls find apt's lists locked;
# broken/NAME makes installing NAME fail; calls.log gets every call.
FAKE_APT_GET = r"""#!/bin/bash
echo "$*" >> "$FAKE/calls.log"
while [ "$1" = -o ] || [ "$1" = -qq ]; do [ "$1" = -o ] && shift; shift; done
verb=$1; shift
if [ "$verb" = update ]; then
	tries=$(cat "$FAKE/lock_tries" 2>/dev/null || echo 0)
	if [ "$tries" -gt 0 ]; then
		echo $((tries - 1)) > "$FAKE/lock_tries"
		echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)"
		exit 100
	fi
	exit 0
fi
simulate=; packages=()
for a in "$@"; do
	case "$a" in --simulate) simulate=1 ;; -*) ;; *) packages+=("$a") ;; esac
done
for p in "${packages[@]}"; do
	if [ -e "$FAKE/broken/$p" ]; then
		echo "E: Unable to locate package $p"; exit 100
	fi
done
for p in "${packages[@]}"; do
	if [ -n "$simulate" ]; then
		[ -e "$FAKE/conflicts/$p" ] && echo "Remv $(cat "$FAKE/conflicts/$p") [1.0]"
		echo "Inst $p (1.0 Debian:12)"
	else
		sleep 0.5
		touch "$FAKE/installed/$p"
	fi
done
"""

FAKE_DPKG_QUERY = r"""#!/bin/bash
p=${@: -1}
[ -e "$FAKE/installed/$p" ] && printf 'install ok installed' && exit 0
exit 1
"""

FAKE_SUDO = """#!/bin/bash
exec "$@"
"""


class InstallDepsTest(unittest.TestCase):
    def setUp(self):
        self.fake = tempfile.mkdtemp(prefix="install-deps-")
        bin_dir = os.path.join(self.fake, "bin")
        for sub in ("bin", "installed", "conflicts", "broken"):
            os.mkdir(os.path.join(self.fake, sub))
        for name, text in (("apt-get", FAKE_APT_GET), ("dpkg-query", FAKE_DPKG_QUERY),
                           ("sudo", FAKE_SUDO)):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.env = dict(os.environ, FAKE=self.fake,
                        PATH=bin_dir + os.pathsep + os.environ["PATH"])
        for p in BUILD_PACKAGES:
            self.mark(p, "installed")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.fake], check=True)

    def mark(self, package, kind, text=""):
        with open(os.path.join(self.fake, kind, package), "w") as f:
            f.write(text)

    def run_install_deps(self, **env):
        return subprocess.run([INSTALL_DEPS, "--build"], capture_output=True, text=True,
                              timeout=120, env=dict(self.env, **env))

    def calls(self):
        try:
            with open(os.path.join(self.fake, "calls.log")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def installs(self):
        return [c for c in self.calls() if " install " in f" {c} " and "--simulate" not in c]

    def test_nothing_missing_asks_apt_nothing(self):
        result = self.run_install_deps()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.calls(), [])

    def test_missing_package_is_installed_without_removals(self):
        os.remove(os.path.join(self.fake, "installed", "xz-utils"))
        result = self.run_install_deps()
        self.assertEqual(result.returncode, 0, result.stderr)
        installs = self.installs()
        self.assertEqual(len(installs), 1, self.calls())
        self.assertIn("--no-remove", installs[0].split())
        self.assertTrue(os.path.exists(os.path.join(self.fake, "installed", "xz-utils")))

    def test_conflict_names_the_packages_and_changes_nothing(self):
        os.remove(os.path.join(self.fake, "installed", "xz-utils"))
        self.mark("xz-utils", "conflicts", "gcc-arm-linux-gnueabi")
        result = self.run_install_deps()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("would remove gcc-arm-linux-gnueabi", result.stderr)
        self.assertIn("xz-utils", result.stderr)
        self.assertIn("--no-remove", result.stderr)
        self.assertEqual(self.installs(), [])

    def test_failing_apt_shows_its_own_output(self):
        os.remove(os.path.join(self.fake, "installed", "bzip2"))
        self.mark("bzip2", "broken")
        result = self.run_install_deps()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("E: Unable to locate package bzip2", result.stderr)

    def test_busy_package_lists_are_waited_for_within_the_bound(self):
        cases = (
            # (calls that find the lock held, wait allowed, succeeds)
            (2, "60", True),
            (1000, "4", False),
        )
        for tries, wait, succeeds in cases:
            with self.subTest(tries=tries, wait=wait):
                for stale in (os.path.join(self.fake, "installed", "patch"),
                              os.path.join(self.fake, "calls.log")):
                    if os.path.exists(stale):
                        os.remove(stale)
                with open(os.path.join(self.fake, "lock_tries"), "w") as f:
                    f.write(str(tries))
                result = self.run_install_deps(HALVO_APT_LOCK_WAIT=wait)
                if succeeds:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(len(self.installs()), 1)
                else:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn("Could not get lock", result.stderr)
                    self.assertEqual(self.installs(), [])

    def test_two_runs_at_once_take_turns(self):
        os.remove(os.path.join(self.fake, "installed", "make"))
        results = [None, None]

        def run(i):
            results[i] = self.run_install_deps()

        threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for r in results:
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(self.installs()), 1, textwrap.indent("\n".join(self.calls()), "  "))


if __name__ == "__main__":
    unittest.main()
