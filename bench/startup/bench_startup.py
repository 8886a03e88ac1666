#!/usr/bin/env python3
"""Start-up benchmark: the tool against a bare 480 x 404 frameless Material
window that shows a comparable page (bare_window.qml), started
alternately, A/B, with a fresh HOME (a first start) and with a kept HOME
(a later start).

Figures, each as a ratio to the bare window with its spread:
  page          process start to the first frame whose pixels show the
                settled page: every frame is read back before its swap and
                compared with a reference frame of the same program taken
                3 s after its start (first_frame_plugin.cpp); fresh and warm
  frame number  which frame that was (1 = the first frame drawn)
  wall          process start to the first frame, whatever it shows
  instructions  callgrind's count (the process, not its children) from
                process start to the page frame, the probe's own read-back
                and comparison left out; warm HOME
  peak memory   VmHWM after the first 3 s (the work that follows the first
                frame, such as the camera backend, counts)
The probe plugin (first_frame_plugin.cpp) reports the frame and ends the
process with _exit, so no tear-down is measured and no signal is sent.

Usage: bench_startup.py TOOL BARE PLUGIN_DIR [--pairs N] [--memory-pairs N]
                        [--callgrind-pairs N] [--cameras N] [--stored N]
                        [--growth] [--no-callgrind] [--no-fresh]
--cameras N plugs N simulated cameras first (inside vfu-sim-run);
--stored N puts N firmware files in the tool's data folder before each start;
--growth adds the wall series (first frame and first page) for 0/1/5 cameras
and 0/10/1000 stored files;
The warm series keep each program's HOME from one start to the next
(compiled shaders and caches kept, as on a user's later starts).
Run it under a display (xvfb-run).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TIMEOUT_S = 60
MEMORY_WINDOW_MS = 3000
TOOL_CONTENT = "languageSelector"
BARE_CONTENT = "bareLabel"
REFERENCES = {}


def fresh_env(root, plugin_dir, end, content=None, image=None):
    env = dict(os.environ)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"):
        path = os.path.join(root, name.lower())
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env["QT_PLUGIN_PATH"] = plugin_dir + (":" + env["QT_PLUGIN_PATH"] if env.get("QT_PLUGIN_PATH") else "")
    env["QT_QPA_GENERIC_PLUGINS"] = "vfubenchframe"
    env["VFU_BENCH_END"] = end
    if content:
        env["VFU_BENCH_CONTENT"] = content
    if image:
        env["VFU_BENCH_IMAGE"] = image
    return env


def store_files(env, count):
    """count firmware files in the tool's data folder (organisation and application name alike)."""
    folder = os.path.join(env["XDG_DATA_HOME"], "VistrelFWUpdate", "VistrelFWUpdate")
    os.makedirs(folder, exist_ok=True)
    block = os.urandom(4096)
    for i in range(count):
        with open(os.path.join(folder, f"vistrel_1.0.{i // 100}.{i % 100}.bin"), "wb") as f:
            f.write(block)


def run_once(cmd, plugin_dir, end="frame", stored=0, prefix=(), timeout=TIMEOUT_S, home=None, content=None,
             image=None):
    """Runs cmd once, with a fresh HOME unless one is given; returns the
    probe's reports as a dict of ints."""
    root = home or tempfile.mkdtemp(prefix="vfu-bench-")
    if home:
        # A process ended by _exit leaves its lock and socket: a kept HOME
        # keeps caches, settings and data, not those.
        for name in ("xdg_runtime_dir", "tmpdir"):
            shutil.rmtree(os.path.join(home, name), ignore_errors=True)
    try:
        env = fresh_env(root, plugin_dir, end, content, image)
        if stored:
            store_files(env, stored)
        env["VFU_BENCH_T0_NS"] = str(time.monotonic_ns())
        proc = subprocess.Popen(list(prefix) + list(cmd), env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        try:
            _, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise RuntimeError(f"{cmd[0]} did not end within {timeout} s")
        reports = {}
        for line in err.splitlines():
            if line.startswith("vfu-bench "):
                key, _, value = line[len("vfu-bench "):].partition("=")
                reports[key] = int(value)
        wanted = {"page": "page-frame-ns", "reference": "page-frame-ns", "content": "content-frame-ns"}.get(
            end, "first-frame-ns" if end == "frame" else "peak-kib")
        if proc.returncode != 0 or wanted not in reports:
            raise RuntimeError(f"{cmd[0]} ended with {proc.returncode} without a first frame:\n{err[-2000:]}")
        return reports
    finally:
        if not home:
            shutil.rmtree(root, ignore_errors=True)


def reference(cmd, plugin_dir, stored=0):
    """The program's settled page, 3 s after a start (one per program and run)."""
    key = (cmd[0], stored)
    if key not in REFERENCES:
        fd, path = tempfile.mkstemp(prefix="vfu-page-", suffix=".png")
        os.close(fd)
        run_once(cmd, plugin_dir, end="reference", stored=stored, image=path)
        REFERENCES[key] = path
    return REFERENCES[key]


def page_run(cmd, plugin_dir, stored=0, home=None, prefix=(), timeout=TIMEOUT_S):
    return run_once(cmd, plugin_dir, end="page", stored=stored, home=home, prefix=prefix, timeout=timeout,
                    image=reference(cmd, plugin_dir, stored))


def callgrind_instructions(cmd, plugin_dir, home=None):
    fd, out = tempfile.mkstemp(prefix="vfu-callgrind-")
    os.close(fd)
    try:
        page_run(cmd, plugin_dir, home=home,
                 prefix=("valgrind", "--tool=callgrind", "--callgrind-out-file=" + out),
                 timeout=TIMEOUT_S * 20)
        with open(out) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
        raise RuntimeError("callgrind wrote no total")
    finally:
        os.remove(out)


def spread(values):
    """median (min-max, quartiles) of a list."""
    values = sorted(values)
    q = statistics.quantiles(values, n=4) if len(values) > 1 else values * 3
    return statistics.median(values), values[0], values[-1], q[0], q[2]


def ratio_line(name, unit, tool, bare, scale=1.0, fmt="{:.0f}"):
    ratios = [t / b for t, b in zip(tool, bare)]
    med, lo, hi, q1, q3 = spread(ratios)
    t_med = statistics.median(tool) * scale
    b_med = statistics.median(bare) * scale
    print(f"{name}: tool {fmt.format(t_med)} {unit}, bare {fmt.format(b_med)} {unit}; "
          f"ratio median {med:.3f} (min {lo:.3f}, max {hi:.3f}, quartiles {q1:.3f}-{q3:.3f}; n={len(ratios)})",
          flush=True)
    print(f"  {name}, each pair (tool, bare): "
          + ", ".join(f"{t * scale:{fmt[2:-1]}}/{b * scale:{fmt[2:-1]}}" for t, b in zip(tool, bare)), flush=True)
    return med


def alternate(pairs, tool_run, bare_run):
    tool, bare = [], []
    for _ in range(pairs):
        tool.append(tool_run())
        bare.append(bare_run())
    return tool, bare


def plug_cameras(count):
    cli = os.environ.get("VFU_CAMERA_SIM")
    if not cli:
        sys.exit("--cameras needs the camera sandbox: run under vfu-sim-run")
    for k in range(5):
        subprocess.run([cli, "--camera", str(k), "unplug"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for k in range(count):
        subprocess.run([cli, "--camera", str(k), "plug"], check=True, stdout=subprocess.DEVNULL)


def frame_numbers(name, tool, bare):
    print(f"{name}: frame number of the page, tool {sorted(set(tool))} (median {statistics.median(tool)}), "
          f"bare {sorted(set(bare))} (median {statistics.median(bare)})", flush=True)


def page_series(args, label, stored=0, homes=(None, None)):
    """Wall to the first frame that shows the settled page, A/B."""
    tool, bare = alternate(
        args.pairs,
        lambda: page_run([args.tool], args.plugins, stored=stored, home=homes[0]),
        lambda: page_run([args.bare], args.plugins, home=homes[1]))
    ratio_line(f"page frame, {label}", "ms", [t["page-frame-ns"] for t in tool],
               [b["page-frame-ns"] for b in bare], 1e-6)
    frame_numbers(f"page frame, {label}", [t["page-frame-number"] for t in tool],
                  [b["page-frame-number"] for b in bare])


def wall_series(args, cameras, stored, page=False):
    """Wall to the first frame, and with page to the frame that shows the settled page."""
    if cameras or os.environ.get("VFU_CAMERA_SIM"):
        plug_cameras(cameras)
    tool, bare = alternate(
        args.pairs,
        lambda: run_once([args.tool], args.plugins, stored=stored)["first-frame-ns"],
        lambda: run_once([args.bare], args.plugins)["first-frame-ns"])
    ratio_line(f"wall to first frame, {cameras} cameras, {stored} stored files", "ms", tool, bare, 1e-6)
    if page:
        page_series(args, f"fresh HOME, {cameras} cameras, {stored} stored files", stored)


def warm_homes(args):
    homes = [tempfile.mkdtemp(prefix="vfu-bench-warm-") for _ in range(2)]
    # Two starts each: compiled documents and shader caches written.
    for _ in range(2):
        run_once([args.tool], args.plugins, end=str(MEMORY_WINDOW_MS), home=homes[0])
        run_once([args.bare], args.plugins, end=str(MEMORY_WINDOW_MS), home=homes[1])
    return homes


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("tool")
    parser.add_argument("bare")
    parser.add_argument("plugins")
    parser.add_argument("--pairs", type=int, default=15)
    parser.add_argument("--memory-pairs", type=int, default=11)
    parser.add_argument("--callgrind-pairs", type=int, default=11)
    parser.add_argument("--cameras", type=int, default=0)
    parser.add_argument("--stored", type=int, default=0)
    parser.add_argument("--growth", action="store_true")
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--no-fresh", action="store_true", help="only the warm-HOME series")
    args = parser.parse_args()

    # Warm the file cache once for each, and take each program's settled page.
    run_once([args.tool], args.plugins)
    run_once([args.bare], args.plugins)
    reference([args.tool], args.plugins, args.stored)
    reference([args.bare], args.plugins)

    if not args.no_fresh:
        wall_series(args, args.cameras, args.stored, page=True)

    homes = warm_homes(args)
    try:
        page_series(args, "warm HOME", homes=homes)
        if not args.no_callgrind and shutil.which("valgrind"):
            # Under valgrind the processor looks different to Mesa, so its
            # shader cache from the native starts does not apply: two
            # unmeasured starts under callgrind fill it first.
            for _ in range(2):
                callgrind_instructions([args.tool], args.plugins, home=homes[0])
                callgrind_instructions([args.bare], args.plugins, home=homes[1])
            tool, bare = alternate(args.callgrind_pairs,
                                   lambda: callgrind_instructions([args.tool], args.plugins, home=homes[0]),
                                   lambda: callgrind_instructions([args.bare], args.plugins, home=homes[1]))
            ratio_line("instructions to the page frame, warm HOME", "M", tool, bare, 1e-6)
    finally:
        for home in homes:
            shutil.rmtree(home, ignore_errors=True)

    tool, bare = alternate(
        args.memory_pairs,
        lambda: run_once([args.tool], args.plugins, end=str(MEMORY_WINDOW_MS), stored=args.stored)["peak-kib"],
        lambda: run_once([args.bare], args.plugins, end=str(MEMORY_WINDOW_MS))["peak-kib"])
    ratio_line(f"peak memory over the first {MEMORY_WINDOW_MS // 1000} s", "MiB", tool, bare, 1 / 1024, "{:.1f}")

    if args.growth:
        for cameras in (0, 1, 5):
            wall_series(args, cameras, 0, page=True)
        for stored in (10, 1000):
            wall_series(args, 0, stored, page=True)
        if os.environ.get("VFU_CAMERA_SIM"):
            plug_cameras(0)
    for path in REFERENCES.values():
        os.remove(path)


if __name__ == "__main__":
    main()
