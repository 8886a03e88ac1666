"""The output of a started window, read in the background, a bounded
wait for the line that says its first page is shown, and the window's end."""

import os
import queue
import subprocess
import threading
import time


class Reader:
    def __init__(self, process):
        self.process = process
        self.output = []  # every line so far, for a failure's report
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.output.append(line)
            self._lines.put(line)
        self._lines.put(None)

    def wait_for(self, marker, seconds, failure):
        """Returns once a line holds `marker`; raises failure(text) when none
        does within `seconds` or the window ends first."""
        deadline = time.monotonic() + seconds
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise failure("no first page within %d s" % seconds)
            try:
                line = self._lines.get(timeout=remaining)
            except queue.Empty:
                continue
            if line is None:
                raise failure("the window ended (%s) before its first page" % self.process.wait(5))
            if marker in line:
                return


def stop(process):
    """Ends the window's process group: SIGTERM, then SIGKILL after 10 s."""
    if process.poll() is None:
        os.killpg(process.pid, 15)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, 9)
            process.wait(5)
