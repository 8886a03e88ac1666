#!/usr/bin/env python3
"""End-to-end run of the real tool inside a desktop session.

Runs inside the camera sandbox (vfu-sim-run) with the local update service,
a real X window (Xvfb) and a private system bus whose login manager is the
stand-in fake_login1.py. Checks that every flash holds a sleep inhibitor
from its start to its end, whichever way it ends (write failure, camera
unplugged, success), and that SIGTERM at 30 % of a 10 s flash leaves the
window up until the result page, after which the tool quits by itself and
the camera runs the new firmware; then that a system bus that accepts and
never answers holds up neither the flash nor the end on SIGTERM.

usage: e2e_session.py --app PATH --out DIR --source DIR --python PATH
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

NEW_VERSION = 8241
OLD_VERSION = 8231


class Login1:
    """The private system bus with the stand-in login manager."""

    def __init__(self, python, source, folder):
        self.folder = folder
        script = os.path.join(source, "tests", "e2e", "session", "fake_login1.py")
        self.process = subprocess.Popen([python, script, "--folder", folder, "--lifetime", "600",
                                         "--watch-pid", str(os.getpid())])
        address = os.path.join(folder, "address")
        deadline = time.monotonic() + 15
        while not os.path.exists(address):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise ui.Failure("the private system bus did not come up")
            time.sleep(0.05)
        with open(address) as f:
            self.address = f.read().strip()

    def records(self):
        try:
            with open(os.path.join(self.folder, "calls.jsonl")) as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def counts(self):
        events = [r["event"] for r in self.records()]
        return events.count("inhibit"), events.count("release")

    def expect(self, inhibits, releases, what, timeout=10.0):
        deadline = time.monotonic() + timeout
        while self.counts() != (inhibits, releases):
            if time.monotonic() > deadline:
                raise ui.Failure("%s: the login manager saw %s, expected %d inhibit(s) and %d release(s)"
                                 % (what, self.records(), inhibits, releases))
            time.sleep(0.1)
        ui.log("%s: %d inhibitor(s) taken, %d released" % (what, inhibits, releases))

    def stop(self):
        ui.stop_process(self.process)


def camera_version():
    status = ui.run([os.environ["VFU_CAMERA_SIM"], "status"])
    return status


def replug(flash_ms, first=False):
    """Camera 0 in afresh at the old version; it may be plugged in or not."""
    if not first:
        ui.run([os.environ["VFU_CAMERA_SIM"], "--camera", "0", "unplug"], check=False)
        ui.camera("--camera", "0", "clear")
    ui.camera("--camera", "0", "plug", "--version", str(OLD_VERSION))
    ui.camera("--camera", "0", "set", "flash_ms", str(flash_ms))


def open_device_page(path, env, screen):
    """The tool started and taken from its welcome page to the device page."""
    app = ui.App(path, env)
    app.page("welcome")
    window = app.find_window(env)
    screen.park(window)
    screen.key(window, "Return")
    app.page("deviceDetect")
    return app, window


def failed_flash(app, screen, window, login1, fault, taken):
    """A flash that ends on the fail page; its inhibitor is given back."""
    screen.wait_colour(window, ui.UPPER_INSIDE, ui.PURPLE, "device-update-available")
    ui.camera("--camera", "0", "fail", *fault)
    screen.click(window, ui.UPPER_BUTTON)
    app.page("update")
    login1.expect(taken, taken - 1, "%s, flashing" % " ".join(fault))
    app.page("updateFail", 60)
    login1.expect(taken, taken, "%s, on the fail page" % " ".join(fault))
    screen.shot(window, "failed-" + fault[0])
    screen.click(window, ui.LOWER_BUTTON)
    app.page("deviceDetect")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--python", required=True)
    args = parser.parse_args()

    global ui
    sys.path.insert(0, os.path.join(args.source, "tests", "e2e", "ui"))
    import e2e_ui as ui

    if not os.environ.get("VFU_CAMERA_SIM"):
        ui.log("not inside the camera sandbox")
        return 77
    for tool in ("Xvfb", "xdotool", "import", "convert", "dbus-daemon"):
        if not shutil.which(tool):
            ui.log("missing " + tool)
            return 1

    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    work = tempfile.mkdtemp(prefix="vfu-e2e-session.")
    xvfb = service = app = login1 = None
    try:
        xvfb = ui.Xvfb()
        service = ui.UpdateService(args.source, work, ["--factory-version", str(NEW_VERSION),
                                                       "--version-name", "1.0.0.7"])
        # The check's page is created asynchronously and shown only if the
        # state lasts until it is complete: a download of some seconds keeps
        # it on screen however busy the machine is.
        service.set_scenario({"download": {"mode": "slow", "rate": 60000}})
        bus_folder = os.path.join(work, "bus")
        os.makedirs(bus_folder)
        login1 = Login1(args.python, args.source, bus_folder)
        env_file = os.path.join(work, "VistrelFWUpdate.env")
        with open(env_file, "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<environment>\n'
                    '    <option key="server.location">test</option>\n'
                    '    <option key="appupdate.api.test">%s</option>\n</environment>\n' % service.endpoint())
        env = dict(os.environ)
        env.update({"DISPLAY": xvfb.display, "QT_QPA_PLATFORM": "xcb", "VISTRELFWUPDATE_ENV": env_file,
                    "LANG": "C.UTF-8", "DBUS_SYSTEM_BUS_ADDRESS": login1.address})
        env.pop("QT_QUICK_BACKEND", None)
        screen = ui.Screen(env, args.out)

        replug(3000, first=True)
        app, window = open_device_page(args.app, env, screen)
        app.page("downloadFirmware")
        app.page("deviceDetect")
        login1.expect(0, 0, "before any flash")

        # A write that fails, then a camera unplugged: each flash gives its
        # inhibitor back on the fail page.
        failed_flash(app, screen, window, login1, ("write", "30%"), 1)
        replug(3000)
        failed_flash(app, screen, window, login1, ("unplug", "30%"), 2)

        # SIGTERM at 30 % of a 10 s flash: the flash goes on with its window.
        replug(10000)
        screen.wait_colour(window, ui.UPPER_INSIDE, ui.PURPLE, "device-update-available")
        screen.click(window, ui.UPPER_BUTTON)
        app.page("update")
        login1.expect(3, 2, "flashing")
        time.sleep(3.0)
        app.process.send_signal(signal.SIGTERM)
        app.wait_for(r"SIGTERM: the running .* goes on")
        time.sleep(2.0)
        if app.process.poll() is not None:
            raise ui.Failure("the tool ended (%s) during the flash" % app.process.returncode)
        if app.find_window(env) != window:
            raise ui.Failure("the window went away during the flash")
        screen.shot(window, "updating-after-sigterm")
        login1.expect(3, 2, "flashing after SIGTERM")
        app.page("updateSuccess", 60)
        if app.process.poll() is not None:
            raise ui.Failure("the tool ended before its result page was up")
        time.sleep(0.5)
        if app.process.poll() is not None:
            raise ui.Failure("the tool ended right after its result page came up")
        screen.shot(window, "update-success-after-sigterm")
        login1.expect(3, 3, "on the success page")
        try:
            code = app.process.wait(20)
        except subprocess.TimeoutExpired:
            raise ui.Failure("the tool did not quit after the flash it waited for")
        if code != 0:
            raise ui.Failure("the tool ended with %d" % code)
        if "version %d" % NEW_VERSION not in camera_version():
            raise ui.Failure("the camera does not run the new firmware: %s" % camera_version())

        # A system bus that accepts and never answers (hung or stopped): the
        # flash starts at once, one line says nothing holds off sleep, the
        # result page comes, and SIGTERM still ends the window.
        hung_path = os.path.join(work, "hung-bus")
        hung = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        hung.bind(hung_path)
        hung.listen(16)
        hung_env = dict(env)
        hung_env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + hung_path
        replug(3000)
        app, window = open_device_page(args.app, hung_env, screen)
        screen.wait_colour(window, ui.UPPER_INSIDE, ui.PURPLE, "device-update-available-hung-bus")
        screen.click(window, ui.UPPER_BUTTON)
        app.page("update")
        app.wait_for(r"not held off during the job: .*hung-bus")
        app.page("updateSuccess", 60)
        screen.shot(window, "update-success-hung-bus")
        app.process.send_signal(signal.SIGTERM)
        try:
            code = app.process.wait(20)
        except subprocess.TimeoutExpired:
            raise ui.Failure("with a hung system bus the tool did not end on SIGTERM")
        hung.close()
        if code != 0:
            raise ui.Failure("with a hung system bus the tool ended with %d" % code)
        ui.log("passed; screenshots in " + args.out)
        return 0
    except (ui.Failure, subprocess.TimeoutExpired) as error:
        ui.log("FAILED: %s" % error)
        if app:
            sys.stdout.write("".join(app.output[-80:]))
        return 1
    finally:
        ui.tear_down(work, app, login1, service, xvfb)


if __name__ == "__main__":
    sys.exit(main())
