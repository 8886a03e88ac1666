#!/usr/bin/env python3
"""End-to-end run of the real tool in a real X window.

Runs inside the camera sandbox (vfu-sim-run) with the local update service:
starts Xvfb, the service and the executable, drives the window with real
input events (xdotool), and saves a PNG of every page shown into the output
folder. The flow: welcome (the close button's focus ring clear of its
cross) -> device detected -> automatic check and download -> update with
progress, where a close request of the window system is refused -> success
-> device page with the new version; a factory reset of a camera in download
mode; an unplug during an update -> fail page -> replug -> Retry -> success;
the close button ends the process. Then the titles in Japanese, German and
French (welcome, checking and confirmation pages): words kept whole, no
single letter on the last line, the page pushed down by a second line; and
a close request of the window system (Alt+F4) while idle ends the process.

usage: e2e_ui.py --app PATH --out DIR --source DIR
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# Layout of the 480 x 404 window (window coordinates): the page column is
# 398 wide from x 41, the page 295 high from y 71, its buttons stacked from
# its bottom; the close button is 24 x 24 at the top right.
CENTRE_X = 240
LOWER_BUTTON = (CENTRE_X, 346)   # Factory Reset, Cancel, Close, the language selector
UPPER_BUTTON = (CENTRE_X, 296)   # Start, Update, Reset, Retry
CLOSE_BUTTON = (450, 29)
PURPLE = (184, 93, 255)          # an enabled primary button (#B85DFF)
UPPER_INSIDE = (100, 296)        # inside the upper button, clear of its text
RESET_INSIDE = (100, 346)        # inside the lower button, clear of its text
PARK = (470, 200)                # inside the window, clear of every control
WHITE = (255, 255, 255)          # an enabled secondary button: transparent on the white page
DISABLED_SECONDARY = (238, 239, 239)  # "#C7C9C9" at opacity 0.3 on white
# The focus ring lies 3 outside a button's edge: above the lower and the upper button.
CANCEL_RING_TOP = (CENTRE_X, 330)
RESET_RING_TOP = (CENTRE_X, 280)

# The cross of the close button, 14 x 14 around its centre.
CROSS_BOX = (443, 22, 457, 36)
CLOSE_RING_TOP = (450, 15)
# The title line: the page column's width, from below the close button.
TITLE_BOX = (41, 41, 439, 240)
TITLE_PIXEL_SIZE = 24

STEP_TIMEOUT = 30.0


class Failure(Exception):
    pass


def log(message):
    print("e2e: " + message, flush=True)


def run(cmd, timeout=20.0, check=True, env=None):
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=timeout, env=env)
    if check and result.returncode != 0:
        raise Failure("%s failed (%d): %s" % (" ".join(cmd), result.returncode, result.stderr.strip()))
    return result.stdout


def camera(*args):
    run([os.environ["VFU_CAMERA_SIM"]] + list(args))



def tear_down(work, *processes):
    """Stops what a scenario started (None for what it did not get to),
    unplugs the simulated camera and removes the scenario's folder."""
    for process in processes:
        if process:
            process.stop()
    try:
        camera("--camera", "0", "unplug")
    except Exception:
        pass
    shutil.rmtree(work, ignore_errors=True)

def stop_process(process, grace=5.0):
    """Ends a process this script started: SIGTERM, then SIGKILL."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(5)


def start_announcing(command):
    """Starts a server that writes one line (its display, its address) to
    the file descriptor given in place of "{fd}" in `command`; the process
    and that line, empty when none came within 20 s."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen([arg.replace("{fd}", str(write_end)) for arg in command],
                               pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    line = b""
    deadline = time.monotonic() + 20
    while not line.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 256)
        if not chunk:
            break
        line += chunk
    os.close(read_end)
    return process, line.decode().strip()


class Xvfb:
    def __init__(self):
        self.process, number = start_announcing(
            ["Xvfb", "-displayfd", "{fd}", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"])
        if not number:
            self.stop()
            raise Failure("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        stop_process(self.process)


class UpdateService:
    def __init__(self, source, folder, arguments):
        self.folder = folder
        self.port_file = os.path.join(folder, "port")
        self.scenario = os.path.join(folder, "scenario.json")
        self.log = os.path.join(folder, "requests.jsonl")
        self.set_scenario({})
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(source, "tools", "update-service", "update_service.py"),
             "--scenario", self.scenario, "--port-file", self.port_file, "--log", self.log,
             "--lifetime", "600", "--watch-pid", str(os.getpid())] + arguments,
            stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        self.port = 0
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                with open(self.port_file) as f:
                    self.port = int(f.read().strip() or 0)
            except (OSError, ValueError):
                pass
            if self.port:
                break
            time.sleep(0.05)
        if not self.port:
            self.stop()
            raise Failure("the update service did not come up")

    def set_scenario(self, scenario):
        temporary = self.scenario + ".tmp"
        with open(temporary, "w") as f:
            json.dump(scenario, f)
        os.replace(temporary, self.scenario)

    def endpoint(self):
        return "http://127.0.0.1:%d/tvservice_api/api/response.php" % self.port

    def stop(self):
        stop_process(self.process)


class App:
    """The tool's process (a path, or a whole command); its log lines are
    collected as they come."""

    def __init__(self, path, env, cwd=None):
        self.lines = queue.Queue()
        self.output = []
        command = list(path) if isinstance(path, (list, tuple)) else [path]
        self.process = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, errors="replace")
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.window = None

    def read(self):
        for line in self.process.stdout:
            self.output.append(line)
            self.lines.put(line)

    def wait_for(self, pattern, timeout=STEP_TIMEOUT, after_exit=False):
        """The first new output line that matches; with after_exit also once
        the process has ended (a program it started writes on)."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise Failure("timed out waiting for /%s/" % pattern)
            try:
                line = self.lines.get(timeout=min(remaining, 0.5))
            except queue.Empty:
                if not after_exit and self.process.poll() is not None and self.lines.empty():
                    raise Failure("the tool ended (%s) while waiting for /%s/" % (self.process.returncode, pattern))
                continue
            if expression.search(line):
                return line

    def page(self, state, timeout=STEP_TIMEOUT, after_exit=False):
        self.wait_for(r"\[UI\] page shown: %s\b" % re.escape(state), timeout, after_exit)
        log("page " + state)

    def tail(self, count=40):
        return "".join(self.output[-count:])

    def find_window(self, display_env):
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                   env=display_env, timeout=10).stdout.split()
            if found:
                self.window = found[-1]
                return self.window
            time.sleep(0.1)
        raise Failure("no window of the tool appeared")

    def stop(self):
        stop_process(self.process, 10.0)


class Screen:
    def __init__(self, env, out):
        self.env = env
        self.out = out
        self.count = 0

    def xdotool(self, *args, check=True):
        run(["xdotool"] + list(args), env=self.env, check=check)

    def click(self, window, point):
        # A real press and release at the point, as a user's mouse gives them.
        self.xdotool("mousemove", "--window", window, str(point[0]), str(point[1]))
        time.sleep(0.05)
        self.xdotool("click", "1")
        time.sleep(0.05)
        self.park(window)

    def geometry(self, window):
        text = run(["xdotool", "getwindowgeometry", "--shell", window], env=self.env)
        values = dict(line.split("=", 1) for line in text.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def park(self, window):
        # Off every control, so no button shows its hover colour. The window
        # is gone after a click that ends the tool.
        self.xdotool("mousemove", "--window", window, str(PARK[0]), str(PARK[1]), check=False)

    def key(self, window, key):
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--clearmodifiers", key)

    def shot(self, window, name):
        self.count += 1
        path = os.path.join(self.out, "%02d-%s.png" % (self.count, name))
        run(["import", "-window", window, "png:" + path], env=self.env)
        log("screenshot " + path)
        return path

    def pixel(self, path, point):
        text = run(["convert", path, "-format", "%%[pixel:p{%d,%d}]" % point, "info:"], env=self.env)
        numbers = [int(float(n)) for n in re.findall(r"[\d.]+", text)[:3]]
        return tuple(numbers)

    def wait_colour(self, window, point, colour, name, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            path = self.shot(window, name)
            found = self.pixel(path, point)
            if all(abs(a - b) <= 8 for a, b in zip(found, colour)):
                return path
            if time.monotonic() > deadline:
                raise Failure("%s: pixel %s is %s, not %s" % (name, point, found, colour))
            os.remove(path)
            self.count -= 1
            time.sleep(0.3)


def send_close_request(display, window):
    """What a window manager sends for Alt+F4 or a taskbar's close: the
    WM_DELETE_WINDOW client message (Xvfb runs no window manager)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise Failure("cannot open the display " + display)
    try:
        event = Event()
        event.xclient.type = 33   # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0   # CurrentTime
        if not x11.XSendEvent(connection, int(window), 0, 0, ctypes.byref(event)):
            raise Failure("the close request could not be sent")
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


def read_pixels(screen, path, box):
    """The pixels of box (left, top, right, bottom) of a screenshot: a list
    of rows of (r, g, b)."""
    width, height = box[2] - box[0], box[3] - box[1]
    data = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (width, height, box[0], box[1]), "+repage",
                           "-depth", "8", "rgb:-"], stdout=subprocess.PIPE, env=screen.env, timeout=20,
                          check=True).stdout
    return [[tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]


def count_colour(screen, path, box, colour):
    return sum(1 for row in read_pixels(screen, path, box) for pixel in row
               if all(abs(a - b) <= 40 for a, b in zip(pixel, colour)))


def title_layout(screen, path):
    """The title line as drawn: (lines, ink width of its last line, rows
    from its top to its bottom). Ink is the dark grey of the texts; the
    title ends at the first 20 rows without ink below it (the page's top
    margin), so a title that runs into the page's body measures tall."""
    rows = read_pixels(screen, path, TITLE_BOX)
    ink = [[x for x, (r, g, b) in enumerate(row) if max(r, g, b) < 150 and max(r, g, b) - min(r, g, b) < 30]
           for row in rows]
    top = next((y for y, xs in enumerate(ink) if xs), None)
    if top is None:
        raise Failure("%s: no title drawn" % path)
    bottom = top
    blank = 0
    for y in range(top, len(ink)):
        if ink[y]:
            bottom = y
            blank = 0
        else:
            blank += 1
            if blank >= 20:
                break
    # The last line's letters: the rows above its lowest ink, short of the
    # line above (a line is more than 24 rows apart).
    last = [x for y in range(max(top, bottom - 16), bottom + 1) for x in ink[y]]
    height = bottom - top + 1
    lines = 1 if height <= TITLE_PIXEL_SIZE * 1.5 else 2 if height <= TITLE_PIXEL_SIZE * 3.2 else 3
    return lines, max(last) - min(last) + 1, height


def check_title(screen, path, what):
    lines, last_width, height = title_layout(screen, path)
    log("%s: title of %d line(s), %d rows, last line %d px of ink" % (what, lines, height, last_width))
    problems = []
    if lines > 2:
        problems.append("%s: the title (%d rows) runs into the page below it" % (what, height))
    # One letter of 24 px is at most 24 wide; two are more than 30.
    if last_width <= TITLE_PIXEL_SIZE * 1.25:
        problems.append("%s: the title's last line holds one letter (%d px)" % (what, last_width))
    return problems


def check_titles(args, env, screen, service, work):
    """Japanese, German and French: the welcome, checking and confirmation
    pages' titles."""
    problems = []
    for code in ("ja", "de", "fr"):
        home = os.path.join(work, "titles-" + code)
        for sub in ("home", "config", "data"):
            os.makedirs(os.path.join(home, sub))
        run_env = dict(env)
        run_env.update({"HOME": os.path.join(home, "home"), "XDG_CONFIG_HOME": os.path.join(home, "config"),
                        "XDG_DATA_HOME": os.path.join(home, "data"),
                        "VISTRELFWUPDATE_ENV": write_env_file(home, service.endpoint(), {"language": code})})
        app = App(args.app, run_env)
        try:
            app.page("welcome")
            window = app.find_window(env)
            screen.park(window)
            time.sleep(0.5)
            problems += check_title(screen, screen.shot(window, "title-welcome-" + code), code + " welcome")
            screen.key(window, "Return")
            app.page("downloadFirmware")
            time.sleep(0.5)
            problems += check_title(screen, screen.shot(window, "title-checking-" + code), code + " checking")
            app.page("deviceDetect")
            screen.wait_colour(window, RESET_INSIDE, WHITE, "title-device-" + code)
            screen.click(window, LOWER_BUTTON)
            app.page("forceUpdate")
            time.sleep(0.5)
            problems += check_title(screen, screen.shot(window, "title-confirmation-" + code), code + " confirmation")
        except Failure:
            sys.stdout.write("".join(app.output[-40:]))
            raise
        finally:
            app.stop()
    return problems


def write_env_file(folder, endpoint, options=None):
    """An environment file that points the tool at the local service, with
    further options; its path."""
    path = os.path.join(folder, "VistrelFWUpdate.env")
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<environment>",
             '    <option key="server.location">test</option>',
             '    <option key="appupdate.api.test">%s</option>' % endpoint]
    for key, value in (options or {}).items():
        lines.append('    <option key="%s">%s</option>' % (key, value))
    lines.append("</environment>")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def expect_colour(screen, path, point, colour, what):
    found = screen.pixel(path, point)
    if not all(abs(a - b) <= 8 for a, b in zip(found, colour)):
        raise Failure("%s: pixel %s is %s, expected %s" % (what, point, found, colour))


def expect_not_colour(screen, path, point, colour, what):
    found = screen.pixel(path, point)
    if all(abs(a - b) <= 8 for a, b in zip(found, colour)):
        raise Failure("%s: pixel %s is %s, expected another colour" % (what, point, found))


def prepare(tools):
    """The command line (--app, --out, --source) and an emptied output
    folder; or the exit code when the run cannot start: 77 (skipped) outside
    the camera sandbox, 1 when one of `tools` is missing."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()

    if not os.environ.get("VFU_CAMERA_SIM"):
        log("not inside the camera sandbox")
        return None, 77
    for tool in tools:
        if not shutil.which(tool):
            log("missing " + tool)
            return None, 1

    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    return args, 0


def main():
    args, code = prepare(("Xvfb", "xdotool", "import", "convert"))
    if not args:
        return code
    work = tempfile.mkdtemp(prefix="vfu-e2e-ui.")
    xvfb = service = app = None
    # Defects that let the run go on; the run fails at its end if any.
    problems = []
    try:
        xvfb = Xvfb()
        service = UpdateService(args.source, work, ["--factory-version", "8241", "--version-name", "1.0.0.7"])
        # A slow download keeps the checking page up long enough to see it.
        service.set_scenario({"download": {"mode": "slow", "rate": 60000}})
        env_file = write_env_file(work, service.endpoint())

        env = dict(os.environ)
        env.update({"DISPLAY": xvfb.display, "QT_QPA_PLATFORM": "xcb", "VISTRELFWUPDATE_ENV": env_file,
                    "LANG": "C.UTF-8"})
        env.pop("QT_QUICK_BACKEND", None)
        screen = Screen(env, args.out)

        camera("--camera", "0", "plug")
        camera("--camera", "0", "set", "flash_ms", "4000")

        app = App(args.app, env)
        app.page("welcome")
        window = app.find_window(env)
        screen.park(window)
        time.sleep(0.5)
        welcome = screen.shot(window, "welcome")
        expect_colour(screen, welcome, UPPER_INSIDE, PURPLE, "Start button")

        # Tab twice to the close button: its focus ring lies clear of its cross.
        screen.key(window, "Tab")
        screen.key(window, "Tab")
        time.sleep(0.5)
        ringed = screen.shot(window, "close-button-focus")
        ring = screen.pixel(ringed, CLOSE_RING_TOP)
        if not all(abs(a - b) <= 8 for a, b in zip(ring, PURPLE)):
            problems.append("the close button's focus ring is not drawn around its cross (%s at %s)"
                            % (ring, CLOSE_RING_TOP))
        crossed = count_colour(screen, ringed, CROSS_BOX, PURPLE)
        if crossed:
            problems.append("the close button's focus ring draws %d pixels over its cross" % crossed)
        screen.key(window, "shift+Tab")
        screen.key(window, "shift+Tab")
        time.sleep(0.3)

        # The Start button holds the focus: Return starts.
        screen.key(window, "Return")
        app.page("deviceDetect")
        app.page("downloadFirmware")
        time.sleep(0.3)
        screen.shot(window, "checking")
        app.page("deviceDetect")
        time.sleep(0.3)
        device = screen.shot(window, "device-update-available")
        expect_colour(screen, device, UPPER_INSIDE, PURPLE, "Update button")

        screen.click(window, UPPER_BUTTON)
        app.page("update")
        # A close request of the window system is refused during the run.
        send_close_request(env["DISPLAY"], window)
        time.sleep(1.5)
        if app.process.poll() is not None:
            raise Failure("a close request during the update ended the tool (%s)" % app.process.returncode)
        screen.shot(window, "updating")
        app.page("updateSuccess", 60)
        time.sleep(0.3)
        screen.shot(window, "update-success")
        # Close holds the focus; Space presses it.
        screen.key(window, "space")
        app.page("deviceDetect")
        # The flashed camera re-enumerates; its new version is read again.
        deadline = time.monotonic() + STEP_TIMEOUT
        while "version 8241" not in run([os.environ["VFU_CAMERA_SIM"], "status"]):
            if time.monotonic() > deadline:
                raise Failure("the camera did not take the new firmware")
            time.sleep(0.2)
        time.sleep(1.0)
        updated = screen.shot(window, "device-up-to-date")
        expect_not_colour(screen, updated, UPPER_INSIDE, PURPLE, "Update button after the update")

        # Factory reset of a camera in download mode. Factory Reset turns
        # from enabled (white inside) to disabled (grey) and back.
        camera("--camera", "0", "unplug")
        screen.wait_colour(window, RESET_INSIDE, DISABLED_SECONDARY, "device-no-camera")
        # Below the stored file's version, so the page names the anomaly.
        camera("--camera", "0", "plug", "--download-mode", "--version", "8231")
        camera("--camera", "0", "set", "flash_ms", "4000")
        anomaly = screen.wait_colour(window, RESET_INSIDE, WHITE, "device-download-mode")
        expect_not_colour(screen, anomaly, UPPER_INSIDE, PURPLE, "Update button in download mode")
        screen.click(window, LOWER_BUTTON)
        app.page("forceUpdate")
        time.sleep(0.3)
        confirm = screen.shot(window, "factory-reset-confirm")
        # Cancel holds the focus and shows its ring; Reset shows none.
        expect_colour(screen, confirm, CANCEL_RING_TOP, PURPLE, "focus ring on Cancel")
        expect_colour(screen, confirm, RESET_RING_TOP, WHITE, "no focus ring on Reset")
        screen.click(window, UPPER_BUTTON)
        app.page("reset")
        time.sleep(1.5)
        screen.shot(window, "resetting")
        app.page("resetSuccess", 60)
        time.sleep(0.3)
        screen.shot(window, "reset-success")
        screen.click(window, LOWER_BUTTON)
        app.page("deviceDetect")

        # Unplugged during an update: the fail page, then Retry after replugging.
        screen.wait_colour(window, UPPER_INSIDE, PURPLE, "device-after-reset")
        camera("--camera", "0", "fail", "unplug", "30%")
        screen.click(window, UPPER_BUTTON)
        app.page("update")
        app.page("updateFail", 60)
        time.sleep(1.0)
        failed = screen.shot(window, "update-failed")
        expect_not_colour(screen, failed, UPPER_INSIDE, PURPLE, "Retry without a camera")
        camera("--camera", "0", "clear")
        camera("--camera", "0", "plug")
        screen.wait_colour(window, UPPER_INSIDE, PURPLE, "update-failed-replugged")
        screen.click(window, UPPER_BUTTON)
        app.page("update")
        app.page("updateSuccess", 60)
        time.sleep(0.3)
        screen.shot(window, "retry-success")

        # Dragging where no control is moves the window by the mouse's movement.
        # Screen coordinates, so the end point does not depend on how soon
        # the window follows each step.
        before = screen.geometry(window)
        start = (before[0] + PARK[0], before[1] + PARK[1])
        screen.xdotool("mousemove", str(start[0]), str(start[1]))
        screen.xdotool("mousedown", "1")
        for step in range(1, 6):
            screen.xdotool("mousemove", str(start[0] + 6 * step), str(start[1] + 3 * step))
            time.sleep(0.05)
        screen.xdotool("mouseup", "1")
        time.sleep(0.3)
        after = screen.geometry(window)
        if (after[0] - before[0], after[1] - before[1]) != (30, 15):
            raise Failure("the drag moved the window from %s to %s, not by (30, 15)" % (before, after))
        log("dragged from %s to %s" % (before, after))

        # The close button ends the tool.
        screen.click(window, CLOSE_BUTTON)
        try:
            code = app.process.wait(15)
        except subprocess.TimeoutExpired:
            raise Failure("the close button did not end the tool")
        if code != 0:
            raise Failure("the tool ended with %d" % code)

        problems += check_titles(args, env, screen, service, work)

        # A close request of the window system (Alt+F4, a taskbar's close)
        # while idle ends the tool as the close button does.
        app = App(args.app, env)
        app.page("welcome")
        window = app.find_window(env)
        send_close_request(env["DISPLAY"], window)
        try:
            code = app.process.wait(15)
        except subprocess.TimeoutExpired:
            code = None
        if code is None:
            problems.append("a close request while idle left the tool running")
        elif code != 0:
            problems.append("a close request while idle ended the tool with %d" % code)
        else:
            log("a close request while idle ended the tool")
        if problems:
            raise Failure("%d defects: %s" % (len(problems), "; ".join(problems)))
        log("passed; screenshots in " + args.out)
        return 0
    except (Failure, subprocess.TimeoutExpired) as error:
        log("FAILED: %s" % error)
        if app:
            sys.stdout.write("".join(app.output[-80:]))
        return 1
    finally:
        tear_down(work, app, service, xvfb)


if __name__ == "__main__":
    sys.exit(main())
