#!/usr/bin/env python3
"""`vistrel-fwupdate list` against the system's own tool,
`v4l2-ctl --list-devices`, started alternately (A/B) in one run: wall time
from the start of the process to its end, and its peak resident memory
(GNU time's %M in runs of their own: a child's ru_maxrss would also count
the Python process it was forked from). Each figure is the median
of the per-pair ratios with the smallest and largest ratio and the
quartiles. Run it inside the camera sandbox with a camera plugged in
(bench/cli/run.sh does).

Usage: bench_list.py CLI [--pairs N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(cmd, env):
    """(wall ns, exit status, output) of one run of cmd."""
    start = time.monotonic_ns()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.read()
    proc.wait()
    return time.monotonic_ns() - start, proc.returncode, out.decode(errors="replace")


def peak_kib(cmd, env):
    fd, path = tempfile.mkstemp(prefix="vfu-bench-time-")
    os.close(fd)
    try:
        subprocess.run(["/usr/bin/time", "-o", path, "-f", "%M"] + cmd, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(path) as f:
            return int(f.read().split()[-1])
    finally:
        os.remove(path)


def spread(values):
    values = sorted(values)
    q = statistics.quantiles(values, n=4) if len(values) > 1 else values * 3
    return statistics.median(values), values[0], values[-1], q[0], q[2]


def line(name, unit, a, b, scale):
    ratios = [x / y for x, y in zip(a, b)]
    med, lo, hi, q1, q3 = spread(ratios)
    print(f"{name}: list {statistics.median(a) * scale:.1f} {unit}, v4l2-ctl {statistics.median(b) * scale:.1f} {unit}; "
          f"ratio median {med:.2f} (min {lo:.2f}, max {hi:.2f}, quartiles {q1:.2f}-{q3:.2f}; n={len(ratios)})",
          flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("cli")
    parser.add_argument("--pairs", type=int, default=21)
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="vfu-bench-list-")
    env = dict(os.environ)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        path = os.path.join(home, name.lower())
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    tool = [args.cli, "list"]
    system = ["v4l2-ctl", "--list-devices"]
    # What each says, once, and a warm file cache.
    for cmd in (tool, system):
        _, code, out = run(cmd, env)
        print(f"$ {' '.join(cmd)}  (exit {code})\n{out.rstrip()}", flush=True)
    walls, peaks = ([], []), ([], [])
    for _ in range(args.pairs):
        for k, cmd in enumerate((tool, system)):
            walls[k].append(run(cmd, env)[0])
    for _ in range(args.pairs):
        for k, cmd in enumerate((tool, system)):
            peaks[k].append(peak_kib(cmd, env))
    line("wall", "ms", walls[0], walls[1], 1e-6)
    line("peak memory", "MiB", peaks[0], peaks[1], 1 / 1024)


if __name__ == "__main__":
    sys.exit(main())
