"""Assertions shared by the system tests that boot the test kernel."""

import unittest


class KernelReportAssertions(unittest.TestCase):
    def assert_reached_kernel(self, run):
        """The test kernel ran, passed its own checks, said so on the serial
        line and through semihosting alike, and ended QEMU with 0; returns
        its report."""
        report = run.report
        self.assertIsNotNone(report, run.describe())
        self.assertTrue(run.reports_agree, run.describe())
        self.assertTrue(report.passed, report.line)
        self.assertEqual(run.returncode, 0, run.describe())
        return report
