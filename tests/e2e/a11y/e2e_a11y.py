#!/usr/bin/env python3
"""The real tool as a screen reader sees it, over the accessibility bus.

Runs inside the camera sandbox (vfu-sim-run) with the local update service:
starts Xvfb, a private session bus with the AT-SPI registry, and the
executable with accessibility always on, then reads its tree from outside
through pyatspi while real key events (xdotool) drive it. In English and in
German: every button and the language selector have a role and their name
in that language; the title line is a text; Tab moves the focus in order;
the reset confirmation starts on Cancel (screenshot with its focus ring);
a key on the closed selector does not restart the tool. In English also a
whole update: the progress bar's value rises while the camera is flashed,
and a new warning on the device page is announced by an event.

usage: e2e_a11y.py --app PATH --out DIR --source DIR
"""
import ctypes
import os
import re
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui"))
import e2e_ui as ui  # noqa: E402

STEP_TIMEOUT = 30.0
PR_SET_CHILD_SUBREAPER = 36
# Qt's own catalog names the icon-only close button.
QT_CLOSE = {"en": "Close", "de": "Schließen"}
LANGUAGE_CHOICE = {"en": "Language: English", "de": "Sprache: Deutsch"}


def catalog(source, code):
    """(context, source text) -> translation of the program's catalog."""
    texts = {}
    root = ElementTree.parse(os.path.join(source, "translations", "VistrelFWUpdate_%s.ts" % code)).getroot()
    for context in root.iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            translation = message.findtext("translation")
            texts[(name, message.findtext("source"))] = translation or message.findtext("source")
    return texts


def wait_until(check, what, timeout=STEP_TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise ui.Failure("timed out waiting for " + what)
        time.sleep(0.1)


class SessionBus:
    """A private session bus; the AT-SPI bus launcher and registry come up on
    it by activation. Orphans of this script are reaped by it (a
    subreaper), so the activated daemons end with the bus and leave no
    process behind."""

    # The processes this script starts itself and ends on its own.
    own_children = set()

    def __init__(self):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        self.process, self.address = ui.start_announcing(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"])
        if not self.address:
            self.stop()
            raise ui.Failure("the session bus did not start")

    def stop(self):
        ui.stop_process(self.process)
        # The activated daemons notice the bus is gone and end; any that
        # does not within the grace time is ended by its pid.
        for grace in (5, 5):
            deadline = time.monotonic() + grace
            while self.orphans() and time.monotonic() < deadline:
                time.sleep(0.1)
            for pid in self.orphans():
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass

    @staticmethod
    def orphans():
        """Reaps the children that ended; the pids of those still running
        that this script did not start itself (re-parented to it)."""
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return []
            if pid == 0:
                break
        running = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == os.getpid() and fields[0] != "Z":
                running.append(int(entry))
        return [pid for pid in running if pid not in SessionBus.own_children]


class Tree:
    """The tool's accessible tree, read fresh on every call."""

    def __init__(self, pyatspi, pid):
        self.pyatspi = pyatspi
        self.pid = pid

    def application(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            child = desktop.getChildAtIndex(i)
            if child is not None and child.get_process_id() == self.pid:
                # Names, states and children change while the test reads:
                # no cached copies.
                child.set_cache_mask(0)
                return child
        return None

    def nodes(self):
        found = []

        def walk(node):
            if node is None:
                return
            found.append(node)
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i))

        walk(self.application())
        return found

    def of_role(self, *roles):
        return [node for node in self.nodes() if node.getRole() in roles]

    def controls(self):
        return self.of_role(self.pyatspi.ROLE_PUSH_BUTTON, self.pyatspi.ROLE_COMBO_BOX)

    def focused(self):
        """The name of the control that has the focus, or None."""
        for node in self.controls():
            if node.getState().contains(self.pyatspi.STATE_FOCUSED):
                return node.name
        return None

    def named(self, role, name):
        for node in self.of_role(role):
            if node.name == name:
                return node
        return None


class NameEvents:
    """Name changes that the tool sends over the bus while in a `with`."""

    def __init__(self, pyatspi):
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.events = []

    def __enter__(self):
        self.pyatspi.Registry.registerEventListener(self.received, "object:property-change:accessible-name")
        return self

    def __exit__(self, *error):
        self.pyatspi.Registry.deregisterEventListener(self.received, "object:property-change:accessible-name")

    def received(self, event):
        try:
            # Qt sends the source as the event's data; the new name is the
            # source's.
            self.events.append((event.source.getRole(), event.source.name))
        except Exception:
            pass   # the source went away meanwhile

    def announced(self, role, name):
        while self.context.pending():
            self.context.iteration(False)
        return (role, name) in self.events


def start_tool(args, env, work, name, language):
    home = os.path.join(work, name)
    for sub in ("home", "config", "data"):
        os.makedirs(os.path.join(home, sub))
    run_env = dict(env)
    run_env.update({"HOME": os.path.join(home, "home"), "XDG_CONFIG_HOME": os.path.join(home, "config"),
                    "XDG_DATA_HOME": os.path.join(home, "data"),
                    "VISTRELFWUPDATE_ENV": ui.write_env_file(home, env["VFU_A11Y_ENDPOINT"], {"language": language})})
    app = ui.App(args.app, run_env)
    SessionBus.own_children.add(app.process.pid)
    return app


def expect_names(tree, expected, page):
    """Every button and the selector: a role and a non-empty name; the names
    are exactly `expected` (a set)."""
    controls = tree.controls()
    names = set()
    for node in controls:
        if not node.name:
            raise ui.Failure("%s: a %s without a name" % (page, node.getRoleName()))
        names.add(node.name)
    if names != expected:
        raise ui.Failure("%s: controls named %s, expected %s" % (page, sorted(names), sorted(expected)))
    ui.log("%s: %s" % (page, ", ".join(sorted(names))))


def check_language(args, env, work, screen, pyatspi, code, full_flow):
    texts = catalog(args.source, code)
    tr = lambda context, text: texts[(context, text)]
    app = start_tool(args, env, work, "tool-" + code, code)
    try:
        check_pages(app, env, screen, pyatspi, code, tr, full_flow)
    except ui.Failure:
        sys.stdout.write("".join(app.output[-60:]))
        raise
    finally:
        app.stop()


def check_pages(app, env, screen, pyatspi, code, tr, full_flow):
    app.page("welcome")
    window = app.find_window(env)
    screen.park(window)
    tree = Tree(pyatspi, app.process.pid)
    wait_until(tree.application, "the tool on the accessibility bus")

    # The title line is a text a screen reader reaches.
    title = tr("WelcomePage", "vistrel Firmware Update")
    wait_until(lambda: tree.named(pyatspi.ROLE_LABEL, title), "the title %r as a label" % title)
    start = tr("WelcomePage", "Start")
    wait_until(lambda: tree.focused() == start, "the focus on " + start)
    expect_names(tree, {QT_CLOSE[code], start, LANGUAGE_CHOICE[code]}, code + " welcome")

    # Tab: Start, the selector, the close button, and round again.
    order = [tree.focused()]
    for _ in range(3):
        screen.key(window, "Tab")
        previous = order[-1]
        order.append(wait_until(lambda: tree.focused() not in (None, previous) and tree.focused(),
                                "the focus to move from %s" % previous))
    expected = [start, LANGUAGE_CHOICE[code], QT_CLOSE[code], start]
    if order != expected:
        raise ui.Failure("Tab order %s, expected %s" % (order, expected))
    ui.log("Tab order: " + " -> ".join(order))

    # Down on the closed selector neither picks nor restarts.
    screen.key(window, "Tab")
    wait_until(lambda: tree.focused() == LANGUAGE_CHOICE[code], "the focus back on the selector")
    screen.key(window, "Down")
    time.sleep(1.0)
    if app.process.poll() is not None:
        raise ui.Failure("Down on the closed selector ended the tool (%s)" % app.process.returncode)
    if tree.focused() != LANGUAGE_CHOICE[code]:
        raise ui.Failure("after Down the selector is %r" % tree.focused())

    screen.key(window, "shift+Tab")
    wait_until(lambda: tree.focused() == start, "the focus back on " + start)
    screen.key(window, "Return")
    app.page("deviceDetect")
    app.page("downloadFirmware")
    app.page("deviceDetect")
    update = tr("DeviceDetectedPage", "Update")
    reset = tr("DeviceDetectedPage", "Factory Reset")
    available = tr("DeviceDetectedPage", "Updates are available.")
    wait_until(lambda: tree.named(pyatspi.ROLE_ALERT, available), "the warning %r as an alert" % available)
    wait_until(lambda: tree.focused() == update, "the focus on " + update)
    expect_names(tree, {QT_CLOSE[code], update, reset}, code + " device")
    if not tree.named(pyatspi.ROLE_LABEL, tr("DeviceDetectedPage", "vistrel Firmware Update")):
        raise ui.Failure("no title label on the device page")

    # The confirmation starts on Cancel, whatever the page before had.
    screen.key(window, "Tab")
    wait_until(lambda: tree.focused() == reset, "the focus on " + reset)
    screen.key(window, "Return")
    app.page("forceUpdate")
    cancel = tr("ForceUpdatePage", "Cancel")
    wait_until(lambda: tree.focused() == cancel, "the focus on " + cancel)
    expect_names(tree, {QT_CLOSE[code], tr("ForceUpdatePage", "Reset"), cancel}, code + " confirmation")
    time.sleep(0.3)
    confirm = screen.shot(window, "confirmation-" + code)
    ui.expect_colour(screen, confirm, ui.CANCEL_RING_TOP, ui.PURPLE, "focus ring on Cancel")
    ui.expect_colour(screen, confirm, ui.RESET_RING_TOP, ui.WHITE, "no focus ring on Reset")
    screen.key(window, "Escape")
    app.page("deviceDetect")
    if not full_flow:
        return

    # A whole update: the bar's value rises while the camera is flashed.
    wait_until(lambda: tree.focused() == update, "the focus on " + update)
    screen.key(window, "Return")
    app.page("update")
    updating = tr("UpdatePage", "Updating...")
    bar = wait_until(lambda: tree.named(pyatspi.ROLE_PROGRESS_BAR, updating),
                     "a progress bar named %r" % updating)
    # The value, in percent, is the bar's description.
    samples = []
    deadline = time.monotonic() + 60
    while not any("page shown: updateSuccess" in line for line in app.output):
        if time.monotonic() > deadline:
            raise ui.Failure("the update did not end")
        try:
            description = bar.description
        except Exception:
            break   # the page is gone
        if not description and not samples:
            # Under load the bar can reach the bus a moment before its
            # description does; from its first value on it must hold one.
            time.sleep(0.05)
            continue
        if not re.fullmatch(r"\d+%", description or ""):
            raise ui.Failure("the progress bar describes its value as %r" % description)
        samples.append(int(description[:-1]))
        time.sleep(0.1)
    distinct = sorted(set(samples))
    ui.log("progress read %d times: %d values from %d%% to %d%%" % (len(samples), len(distinct),
                                                                  min(samples), max(samples)))
    if len(distinct) < 3 or samples != sorted(samples) or not 0 <= samples[0] < samples[-1] <= 100:
        raise ui.Failure("the progress value did not rise: %s" % samples)
    app.page("updateSuccess")
    close = tr("UpdateSuccessPage", "Close")
    wait_until(lambda: tree.focused() == close, "the focus on " + close)
    expect_names(tree, {QT_CLOSE[code], close}, code + " success")
    screen.key(window, "Escape")
    app.page("deviceDetect")
    up_to_date = tr("DeviceDetectedPage", "This version is up to date.")
    wait_until(lambda: tree.named(pyatspi.ROLE_ALERT, up_to_date), "the warning %r" % up_to_date)

    # A new warning on the same page is announced: the alert sends its new
    # name as an event.
    gone = tr("DeviceDetectedPage", "Unable to find the device. Please unplug and replug your camera and try again.")
    with NameEvents(pyatspi) as events:
        ui.camera("--camera", "0", "unplug")
        wait_until(lambda: events.announced(pyatspi.ROLE_ALERT, gone), "an event announcing %r" % gone)
    ui.log("announced: " + gone)


def main():
    args, code = ui.prepare(("Xvfb", "dbus-daemon", "xdotool", "import", "convert"))
    if not args:
        return code
    work = tempfile.mkdtemp(prefix="vfu-e2e-a11y.")
    xvfb = service = bus = None
    try:
        xvfb = ui.Xvfb()
        bus = SessionBus()
        SessionBus.own_children.update({xvfb.process.pid, bus.process.pid})
        # pyatspi connects on import, to the bus named in the environment.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        import pyatspi
        # Brings up the bus launcher and the registry before the tool looks.
        pyatspi.Registry.getDesktop(0)
        service = ui.UpdateService(args.source, work, ["--factory-version", "8241", "--version-name", "1.0.0.7"])
        # The check's page is created asynchronously and shown only if the
        # state lasts until it is complete: a download of some seconds keeps
        # it on screen however busy the machine is.
        service.set_scenario({"download": {"mode": "slow", "rate": 60000}})
        SessionBus.own_children.add(service.process.pid)

        env = dict(os.environ)
        env.update({"DISPLAY": xvfb.display, "QT_QPA_PLATFORM": "xcb", "LANG": "C.UTF-8",
                    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "VFU_A11Y_ENDPOINT": service.endpoint()})
        env.pop("QT_QUICK_BACKEND", None)
        screen = ui.Screen(env, args.out)

        ui.camera("--camera", "0", "plug", "--version", "8231")
        ui.camera("--camera", "0", "set", "flash_ms", "4000")
        check_language(args, env, work, screen, pyatspi, "en", True)
        # The English run ends with the camera unplugged; it comes back
        # older than the offer for the German pages.
        ui.camera("--camera", "0", "plug", "--version", "8231")
        check_language(args, env, work, screen, pyatspi, "de", False)
        ui.log("passed; screenshots in " + args.out)
        return 0
    except (ui.Failure, subprocess.TimeoutExpired) as error:
        ui.log("FAILED: %s" % error)
        return 1
    finally:
        ui.tear_down(work, service, bus, xvfb)


if __name__ == "__main__":
    sys.exit(main())
