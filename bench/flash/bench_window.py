#!/usr/bin/env python3
"""The window's flash as a user sees it, against the vendor library called
directly with the same reset and re-enumeration wait (flash_direct.cpp).

Window: a fresh HOME, one simulated camera (V1.2), the local update service
offering a newer image; Start is pressed, the device page downloads the
offer, then Update is pressed. The figure is the time from the update page
being shown to the result page being shown, from the window's own log lines
("[UI] page shown: ...", millisecond time stamps); the flash starts when the
update page is shown. Baseline: bench_flash_direct with the same image on a
fresh camera. Alternating A/B, n pairs; median of the per-pair ratios.

Run inside the camera sandbox under a display (bench/flash/run-window.sh).
Usage: bench_window.py BUILD [--pairs N]
"""
import argparse
import datetime
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "download"))
from bench_process import Service, describe, make_image, user_env, window_id  # noqa: E402

SIM = os.environ.get("VFU_CAMERA_SIM", "")
LINE = re.compile(r"^(\S+) .*\[UI\] page shown: (\w+)")


def plug_fresh():
    subprocess.run([SIM, "unplug"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([SIM, "plug", "--version", "8231"], check=True, stdout=subprocess.DEVNULL)
    time.sleep(0.3)


def pages(log):
    """[(time, page)] of the log's page lines."""
    try:
        with open(log, errors="replace") as f:
            text = f.read()
    except OSError:
        return []
    out = []
    for line in text.splitlines():
        m = LINE.match(line)
        if m:
            out.append((datetime.datetime.fromisoformat(m.group(1)), m.group(2)))
    return out


def wait_page(log, name, count=1, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        seen = [p for p in pages(log) if p[1] == name]
        if len(seen) >= count:
            return seen[count - 1][0]
        time.sleep(0.005)
    raise RuntimeError(f"the window never showed {name} ({[p[1] for p in pages(log)]})")


def window_run(build, service, work):
    plug_fresh()
    env = user_env(os.path.join(work, "user"), service)
    log = os.path.join(env["XDG_DATA_HOME"], "VistrelFWUpdate", "VistrelFWUpdate", "VistrelFWUpdate.log")
    proc = subprocess.Popen([os.path.join(build, "VistrelFWUpdate")], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = window_id(proc.pid)
        wait_page(log, "welcome")
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "--window", window, "space"], check=True)
        # The device page again, after the check and the download. The
        # download page may never be shown: the loader builds it in the
        # background, and a local download can end before it is built.
        wait_page(log, "deviceDetect", count=2, timeout=30)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "--window", window, "space"], check=True)
        shown = wait_page(log, "update")
        done = None
        deadline = time.monotonic() + 60
        while done is None and time.monotonic() < deadline:
            for when, page in pages(log):
                if page in ("updateSuccess", "updateFail") and when >= shown:
                    if page != "updateSuccess":
                        raise RuntimeError("the window's flash failed")
                    done = when
            time.sleep(0.005)
        if done is None:
            raise RuntimeError("no result page")
        return (done - shown).total_seconds() * 1000
    finally:
        proc.terminate()
        proc.wait(20)


def direct_run(build, image):
    plug_fresh()
    out = subprocess.run([os.path.join(build, "bench", "flash", "bench_flash_direct"), image],
                         capture_output=True, text=True)
    m = re.search(r"direct-ms=([0-9.]+)", out.stdout)
    if out.returncode != 0 or not m:
        raise RuntimeError(f"bench_flash_direct: {out.stderr}")
    return float(m.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--pairs", type=int, default=11)
    args = parser.parse_args()
    if not SIM:
        sys.exit("run inside the camera sandbox")
    work = tempfile.mkdtemp(prefix="vfu-bench-flash-")
    image = os.path.join(work, "offer.bin")
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "file", "Vistrel_upgrade_firmware.bin"), "rb") as f:
        size = len(f.read())
    make_image(image, size)
    service = Service(image, work)
    try:
        window, direct, failures = [], [], []
        while len(window) < args.pairs and len(failures) < 5:
            try:
                window.append(window_run(args.build, service, work))
            except RuntimeError as error:
                # Said and left out, not hidden.
                failures.append(str(error))
                print(f"window run failed: {error}; pair left out", flush=True)
                continue
            direct.append(direct_run(args.build, image))
            print(f"window {window[-1]:.0f} ms, direct {direct[-1]:.0f} ms", flush=True)
        ratios = [w / d for w, d in zip(window, direct)]
        print(f"flash, update page to result page: window {describe(window)} ms, "
              f"direct library + reset wait {describe(direct)} ms; ratio {describe(ratios, '{:.3f}')}; "
              f"failed window runs: {len(failures)}", flush=True)
    finally:
        service.stop()
        subprocess.run([SIM, "unplug"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
