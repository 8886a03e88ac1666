#!/usr/bin/env python3
"""Start-up benchmark: time from process start to the first frame of the main
window, and peak memory (VmHWM) at that moment, for the tool and for a bare
480 x 404 Qt Quick Controls window, alternated in pairs; then the same
start-ups as callgrind instruction counts (repeatable on a noisy machine).

Usage: bench_startup.py TOOL BARE [PAIRS] [--no-callgrind]
Run it under a display (xvfb-run); the tool runs with a fresh HOME so its
settings and data folder are empty, as on a first start.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TIMEOUT = 60


def fresh_env(root):
    env = dict(os.environ)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        path = os.path.join(root, name.lower())
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env["QT_LOGGING_RULES"] = "halvo.startup.info=true"
    return env


def vm_hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def start_once(cmd, prefix=()):
    """Runs cmd until its first frame; returns (seconds, peak KiB)."""
    root = tempfile.mkdtemp(prefix="vfu-bench-")
    try:
        env = fresh_env(root)
        t0 = time.monotonic()
        proc = subprocess.Popen(list(prefix) + list(cmd), env=env, stderr=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, text=True)
        elapsed = None
        deadline = t0 + TIMEOUT * (20 if prefix else 1)
        while time.monotonic() < deadline:
            line = proc.stderr.readline()
            if not line:
                break
            if line.rstrip().endswith("first frame"):
                elapsed = time.monotonic() - t0
                break
        if elapsed is None:
            proc.kill()
            proc.wait()
            raise RuntimeError(f"no first frame from {cmd[0]}")
        peak = vm_hwm_kib(proc.pid)
        proc.send_signal(signal.SIGTERM)  # both quit cleanly on SIGTERM
        try:
            proc.communicate(timeout=TIMEOUT * (20 if prefix else 1))
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        return elapsed, peak
    finally:
        shutil.rmtree(root, ignore_errors=True)


def callgrind_instructions(cmd):
    out = tempfile.mktemp(prefix="vfu-callgrind-")
    try:
        start_once(cmd, prefix=("valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                                "--trace-children=no"))
        with open(out) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
    finally:
        if os.path.exists(out):
            os.remove(out)
    return 0


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    if len(args) < 2:
        sys.exit(__doc__)
    tool, bare = args[0], args[1]
    pairs = int(args[2]) if len(args) > 2 else 7
    start_once([tool])  # warm the file cache once for each
    start_once([bare])
    rows = []
    for i in range(pairs):
        t_tool, m_tool = start_once([tool])
        t_bare, m_bare = start_once([bare])
        rows.append((t_tool, t_bare, m_tool, m_bare))
        print(f"pair {i + 1}: tool {t_tool * 1000:.0f} ms {m_tool / 1024:.1f} MiB | "
              f"bare {t_bare * 1000:.0f} ms {m_bare / 1024:.1f} MiB", flush=True)
    time_ratio = statistics.median(r[0] / r[1] for r in rows)
    mem_ratio = statistics.median(r[2] / r[3] for r in rows)
    print(f"start-up to first frame: tool {statistics.median(r[0] for r in rows) * 1000:.0f} ms, "
          f"bare {statistics.median(r[1] for r in rows) * 1000:.0f} ms, median ratio {time_ratio:.2f}")
    print(f"peak memory: tool {statistics.median(r[2] for r in rows) / 1024:.1f} MiB, "
          f"bare {statistics.median(r[3] for r in rows) / 1024:.1f} MiB, median ratio {mem_ratio:.2f}")
    if "--no-callgrind" not in argv and shutil.which("valgrind"):
        i_tool = callgrind_instructions([tool])
        i_bare = callgrind_instructions([bare])
        print(f"callgrind instructions to first frame: tool {i_tool:,}, bare {i_bare:,}, "
              f"ratio {i_tool / i_bare:.2f}")


if __name__ == "__main__":
    main(sys.argv[1:])
