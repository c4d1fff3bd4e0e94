"""The peak resident memory of a Windows program under Wine, read from
outside the program: the kernel's high-water mark (VmHWM) of the Linux
process that Wine runs it in, found by its command line."""
import os
import threading


def _processes(needle):
    """Ids of the processes whose command line mentions needle (any case)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace").lower()
        except OSError:
            continue
        if needle in cmdline:
            found.append(entry)
    return found


def _high_water_bytes(pid):
    try:
        with open("/proc/%s/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return 0


class PeakWatch:
    """Polls while a run goes on; peak() is the largest high-water mark seen
    of any process matching needle. The mark only grows, so a poll shortly
    before the process ends sees the run's peak."""

    def __init__(self, needle, interval=0.05):
        self.needle = needle.lower()
        self.interval = interval
        self.peak_bytes = 0
        self.seen = False
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._poll, daemon=True)

    def _poll(self):
        while not self._stop.is_set():
            for pid in _processes(self.needle):
                self.seen = True
                self.peak_bytes = max(self.peak_bytes, _high_water_bytes(pid))
            self._stop.wait(self.interval)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak_bytes
