#!/usr/bin/env python3
"""Smoke test of the Windows build under Wine and Xvfb (`make test-windows`).

In a private Wine prefix inside the build folder, with a display of its own
and the local update service on 127.0.0.1:
  1. the Windows camera identity test (a QtTest program of the build);
  2. vistrel-fwupdate.exe --version prints the version;
  3. vistrel-fwupdate.exe check reaches the local update service, and
     download stores the offered file;
  4. VistrelFWUpdate.exe shows its welcome page (screenshot);
  5. a second start hands over to the first and exits 1;
  6. Start leads to the device page, which with no camera says so;
  7. the close button ends the program;
  8. picking another language on the welcome page restarts into it.
Screenshots go to --shots. Every wait is bounded; only processes this script
started are ended (and the prefix's own wineserver, by -k).

usage: smoke_test.py --build BUILD_DIR --source SOURCE_DIR --shots DIR
"""
import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# The display, the local update service and the process handling of the
# Linux window test.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "ui"))
from e2e_ui import App, Failure, UpdateService, Xvfb, stop_process  # noqa: E402

VERSION = "1.0.0.9"
STEP_TIMEOUT = 60.0
# The 480 x 404 window: Start (welcome) and the language selector below it,
# the close button at the top right.
UPPER_BUTTON = (240, 296)
LOWER_BUTTON = (240, 346)
CLOSE_BUTTON = (450, 29)
UPPER_INSIDE = (100, 296)
PURPLE = (184, 93, 255)
TITLE_BOX = (41, 41, 439, 71)
# The device page's message line under the firmware line (warning colour).
MESSAGE_BOX = (41, 190, 439, 250)


def log(message):
    print("test-windows: " + message, flush=True)


def windows_path(path):
    """The path as a Windows program under Wine names it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def service_requests(service):
    """The requests the local update service has logged so far."""
    try:
        with open(service.log) as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


class Wine:
    def __init__(self, build, display):
        self.bin = os.path.join(build, "bin")
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": os.path.join(build, "wine-prefix"),
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            # No Mono or Gecko installers at the first start.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "DISPLAY": display,
            # Wine keeps the host's QT_* variables from Windows programs; it
            # hands them on without the WINE in front of the name.
            # Qt's messages on stderr also for the GUI-subsystem program.
            "WINEQT_FORCE_STDERR_LOGGING": "1",
            # Direct3D under Wine and Xvfb cannot compile Qt Quick's shaders:
            # Qt Quick's own software renderer.
            "WINEQT_QUICK_BACKEND": "software",
            # The Windows locale Wine gives the programs: English.
            "LANG": "en_US.UTF-8",
        })
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def boot(self):
        """Makes the prefix once; later runs reuse it."""
        if os.path.exists(os.path.join(self.env["WINEPREFIX"], "system.reg")):
            return
        log("making the Wine prefix (once)")
        subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300, check=True)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=120)

    def run(self, program, *args, timeout=STEP_TIMEOUT, env=None):
        try:
            return subprocess.run(["wine", os.path.join(self.bin, program)] + list(args), env=env or self.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace",
                                  timeout=timeout, cwd=self.bin)
        except subprocess.TimeoutExpired:
            raise Failure("%s %s did not end within %d s" % (program, " ".join(args), timeout))

    def start(self, program, env=None):
        return App(["wine", os.path.join(self.bin, program)], env or self.env, self.bin)

    def temp_folder(self):
        """The Unix path of the Windows programs' temporary folder."""
        temp = subprocess.run(["wine", "cmd", "/c", "echo %TEMP%"], env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, errors="replace", timeout=60).stdout.strip()
        path = subprocess.run(["winepath", "-u", temp], env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, timeout=60).stdout.strip()
        if not temp or not path:
            raise Failure("Wine names no temporary folder")
        return path

    SETTINGS_KEY = "HKCU\\Software\\VistrelFWUpdate\\VistrelFWUpdate"

    def store_language(self, code):
        """The persisted language, where QSettings keeps it on Windows."""
        subprocess.run(["wine", "reg", "add", self.SETTINGS_KEY, "/v", "language", "/t", "REG_SZ", "/d", code, "/f"],
                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=True)

    def stored_language(self):
        result = subprocess.run(["wine", "reg", "query", self.SETTINGS_KEY, "/v", "language"], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace",
                                timeout=60)
        found = re.search(r"language\s+REG_SZ\s+(\S+)", result.stdout)
        return found.group(1) if found else ""

    def kill_server(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Screen:
    def __init__(self, env, shots):
        self.env = env
        self.shots = shots

    def run(self, *cmd, check=True):
        result = subprocess.run(list(cmd), env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, timeout=20)
        if check and result.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(cmd), result.stderr.strip()))
        return result.stdout

    def windows(self):
        """The visible 480 x 404 windows on the display: {id: (x, y)}."""
        found = {}
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=20).stdout.split()
        for window in ids:
            geometry = {}
            for line in self.run("xdotool", "getwindowgeometry", "--shell", window, check=False).splitlines():
                key, _, value = line.partition("=")
                if value.strip().lstrip("-").isdigit():
                    geometry[key] = int(value)
            if geometry.get("WIDTH") == 480 and geometry.get("HEIGHT") == 404:
                found[window] = (geometry["X"], geometry["Y"])
        return found

    def wait_window(self, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window, origin in self.windows().items():
                return window, origin
            time.sleep(0.2)
        raise Failure("no window of the tool appeared")

    def shot(self, name):
        path = os.path.join(self.shots, name + ".png")
        self.run("import", "-window", "root", "png:" + path)
        log("screenshot " + path)
        return path

    def pixel(self, path, point):
        text = self.run("convert", path, "-crop", "1x1+%d+%d" % point, "-depth", "8", "txt:-")
        found = re.search(r"\((\d+),(\d+),(\d+)", text.splitlines()[-1])
        return tuple(int(v) for v in found.groups())

    def region(self, path, box):
        """The raw RGB bytes of a box (x0, y0, x1, y1) of a screenshot."""
        x0, y0, x1, y1 = box
        return subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (x1 - x0, y1 - y0, x0, y0), "+repage",
                               "-depth", "8", "rgb:-"],
                              env=self.env, stdout=subprocess.PIPE, timeout=20, check=True).stdout

    def count_colour(self, path, box, colour, slack=40):
        raw = self.region(path, box)
        return sum(1 for i in range(0, len(raw) - 2, 3)
                   if all(abs(raw[i + k] - colour[k]) <= slack for k in range(3)))

    def click(self, origin, point):
        x, y = origin[0] + point[0], origin[1] + point[1]
        self.run("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.2)
        self.run("xdotool", "click", "1")

    def key(self, name):
        self.run("xdotool", "key", name)
        time.sleep(0.2)

    def settle(self, seconds=1.5):
        time.sleep(seconds)


def near(found, colour, slack=12):
    return all(abs(a - b) <= slack for a, b in zip(found, colour))


def offset(origin, point):
    return (origin[0] + point[0], origin[1] + point[1])


def env_file(folder, endpoint):
    path = os.path.join(folder, "VistrelFWUpdate.env")
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<environment>\n'
                '    <option key="server.location">test</option>\n'
                '    <option key="appupdate.api.test">%s</option>\n</environment>\n' % endpoint)
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    for tool in ("wine", "wineboot", "wineserver", "Xvfb", "xdotool", "import", "convert"):
        if not shutil.which(tool):
            log("missing " + tool)
            return 1
    build = os.path.abspath(args.build)
    if not os.path.isfile(os.path.join(build, "bin", "VistrelFWUpdate.exe")):
        log("no Windows build in %s (make windows)" % build)
        return 1
    shutil.rmtree(args.shots, ignore_errors=True)
    os.makedirs(args.shots)

    work = tempfile.mkdtemp(prefix="vfu-test-windows.")
    xvfb = service = wine = None
    apps = []
    failures = []

    def check(condition, what):
        log(("ok: " if condition else "FAILED: ") + what)
        if not condition:
            failures.append(what)

    try:
        xvfb = Xvfb()
        wine = Wine(build, xvfb.display)
        wine.boot()
        service = UpdateService(args.source, work, ["--factory-version", "8241", "--version-name", "1.0.0.7"])
        wine.env["VISTRELFWUPDATE_ENV"] = windows_path(env_file(work, service.endpoint()))
        screen = Screen(wine.env, args.shots)
        # The data folder (the firmware store) starts empty.
        data = glob.glob(os.path.join(wine.env["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Roaming"))
        if not data:
            raise Failure("the Wine prefix has no user data folder")
        shutil.rmtree(os.path.join(data[0], "VistrelFWUpdate"), ignore_errors=True)
        store = os.path.join(data[0], "VistrelFWUpdate", "VistrelFWUpdate")
        # The single-instance lock, in the user's temporary folder.
        lock = os.path.join(wine.temp_folder(), "VistrelFWUpdate.lock")

        # The programs speak the stored language: English to begin with.
        wine.store_language("en")

        # 1. Camera identity from Windows device ids.
        # QtTest writes to a file: a Windows program's console output may not reach us.
        report = os.path.join(work, "tst_cameraid_win.txt")
        result = wine.run("tst_cameraid_win.exe", "-platform", "offscreen", "-o", windows_path(report) + ",txt",
                          timeout=120)
        try:
            with open(report, errors="replace") as f:
                text = f.read()
        except OSError:
            text = ""
        sys.stdout.write(text)
        check(result.returncode == 0 and re.search(r"Totals: \d+ passed, 0 failed", text) is not None,
              "tst_cameraid_win.exe passes (exit %d)" % result.returncode)

        # 2. The command line's version.
        result = wine.run("vistrel-fwupdate.exe", "--version")
        check(result.returncode == 0 and VERSION in result.stdout,
              "vistrel-fwupdate.exe --version prints %s (%r)" % (VERSION, result.stdout.strip()))

        # 3. The online check, through the command line, reaches the service.
        before = len(service_requests(service))
        result = wine.run("vistrel-fwupdate.exe", "check", timeout=120)
        sys.stdout.write(result.stdout + result.stderr)
        queries = [r for r in service_requests(service)[before:] if r.get("path", "").endswith("response.php")]
        check(bool(queries), "the online check reached the local update service (%d queries, exit %d)"
              % (len(queries), result.returncode))

        # 3b. The download streams into the store and keeps only the offered file.
        result = wine.run("vistrel-fwupdate.exe", "download", timeout=180)
        names = os.listdir(store) if os.path.isdir(store) else []
        firmware = sorted(n for n in names if n.endswith(".bin"))
        partial = [n for n in names if n.startswith(".download-")]
        check(result.returncode == 0 and firmware == ["vistrel_1.0.0.7.bin"] and not partial,
              "vistrel-fwupdate.exe download stores the offered file, no partial file left (exit %d, %s)"
              % (result.returncode, sorted(names)))

        # 4. The welcome page, in English.
        def start_in_english(shot):
            """The window on its welcome page in English: the program, its
            window's origin and the screenshot."""
            wine.store_language("en")
            app = wine.start("VistrelFWUpdate.exe")
            apps.append(app)
            app.page("welcome", 120)
            window, origin = screen.wait_window()
            screen.settle()
            return app, window, origin, screen.shot(shot)

        first, window, origin, welcome = start_in_english("1-welcome")
        check(near(screen.pixel(welcome, offset(origin, UPPER_INSIDE)), PURPLE),
              "the welcome page shows its Start button (purple at %s)" % (UPPER_INSIDE,))

        check(os.path.isfile(lock), "the running program holds its lock in the temporary folder")

        # 5. A second start hands over to the first and exits 1; the first stays.
        second = wine.run("VistrelFWUpdate.exe", timeout=120)
        check(second.returncode == 1, "a second start exits 1 (got %d)" % second.returncode)
        check("[UI] prevent multiple application instances" in second.stdout + second.stderr,
              "the second start says why")
        screen.settle(1.0)
        shown = screen.shot("2-after-second-start")
        check(first.process.poll() is None and window in screen.windows()
              and near(screen.pixel(shown, offset(origin, UPPER_INSIDE)), PURPLE),
              "the first instance keeps running and showing its welcome page")

        # 6. The device page with no camera.
        screen.click(origin, UPPER_BUTTON)
        first.page("deviceDetect", STEP_TIMEOUT)
        screen.settle(2.0)
        device = screen.shot("3-device-no-camera")
        check(not near(screen.pixel(device, offset(origin, UPPER_INSIDE)), PURPLE),
              "with no camera the device page offers no Update")
        message = (*offset(origin, MESSAGE_BOX[:2]), *offset(origin, MESSAGE_BOX[2:]))
        check(screen.count_colour(device, message, PURPLE) > 200,
              "with no camera the device page shows its warning line (\"Unable to find the device...\")")

        # 7. The close button ends the program.
        screen.click(origin, CLOSE_BUTTON)
        try:
            first.process.wait(30)
        except subprocess.TimeoutExpired:
            pass
        check(first.process.poll() == 0, "the close button ends the program (exit %s)" % first.process.poll())
        check(not os.path.exists(lock), "the lock file is gone with the program")

        # 8. The language choice restarts the program in that language.
        third, window, origin, english = start_in_english("4-welcome-en")
        screen.click(origin, LOWER_BUTTON)
        time.sleep(0.5)
        screen.shot("5-language-list")
        for _ in range(3):
            screen.key("Down")
        screen.key("Return")
        try:
            third.process.wait(60)
        except subprocess.TimeoutExpired:
            pass
        check(third.process.poll() == 0, "the language choice quits for the restart (exit %s)"
              % third.process.poll())
        language = wine.stored_language()
        check(language not in ("", "en"), "the new language is stored (%r)" % language)
        # The restarted program is not our child; it writes on into the same output.
        third.page("welcome", 120, after_exit=True)
        _, origin = screen.wait_window()
        screen.settle(3.0)
        restarted = screen.shot("6-welcome-restarted")
        title = (*offset(origin, TITLE_BOX[:2]), *offset(origin, TITLE_BOX[2:]))
        check(screen.region(english, title) != screen.region(restarted, title),
              "the restarted program shows its title in the new language")
        check(near(screen.pixel(restarted, offset(origin, UPPER_INSIDE)), PURPLE),
              "the restarted program shows its welcome page")
    except Failure as failure:
        failures.append(str(failure))
        log("FAILED: %s" % failure)
        for app in apps:
            sys.stdout.write(app.tail())
    finally:
        for app in apps:
            app.stop()
        if wine:
            # The restarted program is not our child: end this prefix's programs.
            wine.kill_server()
        if service:
            service.stop()
        if xvfb:
            xvfb.stop()
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        log("%d failed:\n  %s" % (len(failures), "\n  ".join(failures)))
        return 1
    log("all passed; screenshots in " + args.shots)
    return 0


if __name__ == "__main__":
    sys.exit(main())
