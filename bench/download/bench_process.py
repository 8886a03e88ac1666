#!/usr/bin/env python3
"""Download as a user does it, whole processes, against the system's tools.

Command line: `vistrel-fwupdate download` (query, download, MD5, sync and
adoption into the store, in a fresh data folder each time) against
`curl -sf URL | tee FILE | md5sum; sync`, alternately (A/B), at each size:
wall time from process start to end, and peak memory (GNU time's %M: for the
pipeline the largest of its processes).

Window (--window): the real window with one simulated camera; Start is
pressed, the device page checks and downloads the offered file, the file
becomes the update file. The longest round trip of _NET_WM_PING messages
sent to the window every 2 ms (wm_ping.c), from Start until 1 s after the
stored file appeared, is the longest stall of the interface thread; the
same measure over 1 s before Start is the idle figure. Peak memory is the
window process's VmHWM at the end.

Every figure: median of n with min-max and quartiles; ratios per pair.
Run inside the camera sandbox under a display (bench/download/run-process.sh).

Usage: bench_process.py BUILD [--pairs N] [--sizes 1,16,64] [--window] [--window-runs N]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MiB = 1024 * 1024
VERSION_OFFSET = 22578
OFFERED_CODE = 8300
STORED_NAME = "vistrel_1.0.0.10.bin"


def spread(values):
    values = sorted(values)
    q = statistics.quantiles(values, n=4) if len(values) > 1 else values * 3
    return statistics.median(values), values[0], values[-1], q[0], q[2]


def describe(values, fmt="{:.1f}"):
    med, lo, hi, q1, q3 = spread(values)
    return f"{fmt.format(med)} ({fmt.format(lo)}-{fmt.format(hi)}; quartiles {fmt.format(q1)}-{fmt.format(q3)}; n={len(values)})"


def make_image(path, size):
    """The factory image with a newer version code, padded to size."""
    with open(os.path.join(ROOT, "file", "Vistrel_upgrade_firmware.bin"), "rb") as f:
        head = bytearray(f.read())
    head[VERSION_OFFSET] = OFFERED_CODE & 0xFF
    head[VERSION_OFFSET + 1] = OFFERED_CODE >> 8
    with open(path, "wb") as f:
        f.write(head[:size])
        left = size - min(size, len(head))
        while left > 0:
            block = os.urandom(min(left, 4 * MiB))
            f.write(block)
            left -= len(block)


class Service:
    def __init__(self, firmware, folder):
        port_file = os.path.join(folder, "port")
        # A former service's port file would name a port nobody listens on.
        if os.path.exists(port_file):
            os.remove(port_file)
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tools", "update-service", "update_service.py"),
             "--firmware", firmware, "--version-name", "1.0.0.10", "--port-file", port_file,
             "--log", os.path.join(folder, "service.log"), "--lifetime", "1800", "--watch-pid", str(os.getpid())],
            stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        self.port = 0
        while time.monotonic() < deadline and not self.port:
            try:
                with open(port_file) as f:
                    self.port = int(f.read().strip() or 0)
            except (OSError, ValueError):
                time.sleep(0.05)
        if not self.port:
            raise RuntimeError("the update service did not start")
        self.base = f"http://127.0.0.1:{self.port}"
        self.url = f"{self.base}/firmware/{os.path.basename(firmware)}"

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def user_env(folder, service):
    env = dict(os.environ)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"):
        path = os.path.join(folder, name.lower())
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path, mode=0o700)
        env[name] = path
    env_file = os.path.join(folder, "service.env")
    with open(env_file, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<environment>\n'
                '  <option key="server.location">test</option>\n'
                f'  <option key="appupdate.api.test">{service.base}/tvservice_api/api/response.php</option>\n'
                '</environment>\n')
    env["VISTRELFWUPDATE_ENV"] = env_file
    return env


def timed(cmd, env):
    """(wall ms, peak KiB, exit code) of cmd under GNU time."""
    fd, out = tempfile.mkstemp(prefix="vfu-bench-time-")
    os.close(fd)
    try:
        start = time.monotonic_ns()
        code = subprocess.run(["/usr/bin/time", "-o", out, "-f", "%M"] + cmd, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        wall = (time.monotonic_ns() - start) / 1e6
        with open(out) as f:
            peak = int(f.read().split()[-1])
        return wall, peak, code
    finally:
        os.remove(out)


def command_line_series(args, size, work):
    image = os.path.join(work, f"vfu-bench-{size}.bin")
    make_image(image, size * MiB)
    service = Service(image, work)
    try:
        cli = os.path.join(args.build, "vistrel-fwupdate")
        tool_w, tool_m, curl_w, curl_m, failures = [], [], [], [], []
        for i in range(args.pairs + 1 + 3):
            if len(tool_w) == args.pairs:
                break
            env = user_env(os.path.join(work, "user"), service)
            wall, peak, code = timed([cli, "download"], env)
            stored = os.path.join(env["XDG_DATA_HOME"], "VistrelFWUpdate", "VistrelFWUpdate", STORED_NAME)
            if code != 0 or not os.path.exists(stored):
                # Counted and said, not hidden: the pair is left out.
                failures.append(code)
                print(f"{size} MiB: vistrel-fwupdate download ended with {code} and stored nothing; pair left out",
                      flush=True)
                continue
            target = os.path.join(work, "curl.bin")
            c_wall, c_peak, c_code = timed(
                ["sh", "-c", f"curl -sf '{service.url}' | tee '{target}' | md5sum >/dev/null && sync"], env)
            os.remove(target)
            if c_code != 0:
                raise RuntimeError(f"the curl pipeline ended with {c_code}")
            if i == 0 and not failures:
                continue  # the first pair warms the file cache and the service
            tool_w.append(wall)
            tool_m.append(peak / 1024)
            curl_w.append(c_wall)
            curl_m.append(c_peak / 1024)
        if not tool_w:
            raise RuntimeError(f"no run of vistrel-fwupdate download succeeded at {size} MiB: {failures}")
        ratios = [t / c for t, c in zip(tool_w, curl_w)]
        mem = [t / c for t, c in zip(tool_m, curl_m)]
        print(f"{size} MiB: wall ms download {describe(tool_w)}, curl+sync {describe(curl_w)}; "
              f"ratio {describe(ratios, '{:.2f}')}", flush=True)
        print(f"{size} MiB: peak MiB download {describe(tool_m)}, curl pipeline {describe(curl_m)}; "
              f"ratio {describe(mem, '{:.2f}')}; failed runs: {len(failures)} {failures}", flush=True)
    finally:
        service.stop()
        os.remove(image)


def window_id(pid, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                             capture_output=True, text=True).stdout.split()
        if out:
            return out[-1]
        time.sleep(0.05)
    raise RuntimeError("the window did not show")


def ping(window, seconds=None, proc=None):
    pinger = subprocess.Popen([os.path.join(args_build, "bench", "download", "bench_wm_ping"), window, "2"],
                              stdout=subprocess.PIPE, text=True)
    return pinger


def stop_ping(pinger):
    pinger.send_signal(signal.SIGTERM)
    out = pinger.communicate(10)[0]
    fields = dict(part.split("=") for part in out.split())
    return float(fields["longest-ms"]), int(fields["pings"])


def vm_hwm(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def window_series(args, size, work):
    image = os.path.join(work, f"vfu-bench-{size}.bin")
    make_image(image, size * MiB)
    service = Service(image, work)
    sim = os.environ.get("VFU_CAMERA_SIM")
    if not sim:
        sys.exit("--window needs the camera sandbox")
    subprocess.run([sim, "plug"], check=True, stdout=subprocess.DEVNULL)
    idle, busy, peaks = [], [], []
    try:
        for _ in range(args.window_runs):
            env = user_env(os.path.join(work, "user"), service)
            stored = os.path.join(env["XDG_DATA_HOME"], "VistrelFWUpdate", "VistrelFWUpdate", STORED_NAME)
            proc = subprocess.Popen([os.path.join(args.build, "VistrelFWUpdate")], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                window = window_id(proc.pid)
                time.sleep(1.0)
                pinger = ping(window)
                time.sleep(1.0)
                idle.append(stop_ping(pinger)[0])
                pinger = ping(window)
                subprocess.run(["xdotool", "key", "--window", window, "space"], check=True)
                deadline = time.monotonic() + 60
                while not os.path.exists(stored) and time.monotonic() < deadline:
                    time.sleep(0.01)
                if not os.path.exists(stored):
                    raise RuntimeError("the window stored no download")
                time.sleep(1.0)
                busy.append(stop_ping(pinger)[0])
                peaks.append(vm_hwm(proc.pid))
            finally:
                proc.terminate()
                proc.wait(20)
        print(f"window, {size} MiB: longest _NET_WM_PING round trip ms, idle 1 s {describe(idle)}, "
              f"Start to 1 s after the file was stored {describe(busy)}; peak memory MiB {describe(peaks)}",
              flush=True)
    finally:
        subprocess.run([sim, "unplug"], stdout=subprocess.DEVNULL)
        service.stop()
        os.remove(image)


args_build = ""


def main():
    global args_build
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--pairs", type=int, default=11)
    parser.add_argument("--sizes", default="1,16,64")
    parser.add_argument("--window", action="store_true")
    parser.add_argument("--window-runs", type=int, default=11)
    parser.add_argument("--window-size", type=int, default=64)
    args = parser.parse_args()
    args_build = args.build
    work = tempfile.mkdtemp(prefix="vfu-bench-download-", dir=os.environ.get("VFU_BENCH_DIR"))
    try:
        for size in (int(s) for s in args.sizes.split(",") if s):
            command_line_series(args, size, work)
        if args.window:
            window_series(args, args.window_size, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
