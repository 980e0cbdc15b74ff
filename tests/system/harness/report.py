"""The test kernel's report line, parsed.

    HALVO-TEST-KERNEL PASS r0=0 r1=ffffffff ... sum=ok cntvct=af28
    HALVO-TEST-KERNEL FAIL ... why=mode,sum
"""

REPORT_PREFIX = "HALVO-TEST-KERNEL"


class KernelReport(dict):
    """The key=value fields of one report line, plus its verdict.

    A dict of strings (report["mode"] == "svc"); "result" holds PASS or FAIL.
    """

    def __init__(self, line, result, fields):
        super().__init__(fields)
        self["result"] = result
        self.line = line

    @property
    def passed(self):
        return self["result"] == "PASS"

    @property
    def why(self):
        """The failed checks, in report order (empty for PASS)."""
        return self["why"].split(",") if "why" in self else []

    def hex(self, key):
        """A hex field as an int."""
        return int(self[key], 16)


def parse_report_line(line):
    """Parses one line; returns a KernelReport, or None if it is not a report."""
    words = line.strip().split()
    if len(words) < 2 or words[0] != REPORT_PREFIX or words[1] not in ("PASS", "FAIL"):
        return None
    fields = {}
    for word in words[2:]:
        key, sep, value = word.partition("=")
        if not sep or not key:
            return None
        fields[key] = value
    return KernelReport(line.strip(), words[1], fields)


def find_reports(text):
    """Every report line in text (one channel's output), in order."""
    reports = []
    for line in text.replace("\r", "").split("\n"):
        start = line.find(REPORT_PREFIX)
        if start >= 0:
            report = parse_report_line(line[start:])
            if report is not None:
                reports.append(report)
    return reports


def parse_report(text):
    """The single report in text, or None when there is none or more than one."""
    reports = find_reports(text)
    return reports[0] if len(reports) == 1 else None
