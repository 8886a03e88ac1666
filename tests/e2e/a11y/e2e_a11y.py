#!/usr/bin/env python3
"""The real tool as a screen reader sees it, over the accessibility bus.

Runs inside the camera sandbox (vfu-sim-run) with the local update service:
starts Xvfb, a private session bus with the AT-SPI registry, and the
executable with accessibility always on, then reads its tree from outside
through pyatspi while real key events (xdotool) drive it. In English and in
German: the window is named with its translated title (for the screen
reader and the X11 title) and carries the program's icon; every button and
the language selector have a role and their name in that language, no two
alike (the window's close button quits, a page's Close goes back); no label
is exposed with an empty name; the title line is a text; the focus starts
on the first control that can act, or on the page's message where none can,
and Tab follows the reading order on every page; the reset confirmation
starts on Cancel (screenshot with its focus ring); in the open language
list Down marks the next entry on screen and as the selected list item; a
key on the closed selector does not restart the tool. In English also a
whole update: the flashing warning is an alert that holds the focus, the
progress bar's value rises while the camera is flashed; a failed reset's
reason is an alert; the pages without a camera and with two; a new warning
on the device page is announced by an event.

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
# Qt's own catalog names the icon-only close button, which quits: its words
# for quitting a program, with the window's title.
QT_QUIT = {"en": "Quit %1", "de": "%1 beenden"}
LANGUAGE_CHOICE = {"en": "Language: English", "de": "Sprache: Deutsch"}
# The entry after the current one in the open list.
NEXT_LANGUAGE = {"en": "繁體中文", "de": "Français"}
ENTRY_COLOUR = (0x52, 0x52, 0x53)   # the hover colour, also the keys' mark
LIST_COLOUR = (0x67, 0x67, 0x68)    # the list's own background
# The open list of the welcome page's selector lies above it (the window
# ends below it): a column clear of the centred names, down to the selector.
LIST_COLUMN = 70
LIST_TOP_LIMIT = 90
SELECTOR_TOP = 326


def near(found, colour):
    return all(abs(a - b) <= 8 for a, b in zip(found, colour))


def column(screen, path, x, rows):
    """(y, colour) down the column x of a screenshot, rows [first, end)."""
    text = ui.run(["convert", path, "-crop", "1x%d+%d+%d" % (rows[1] - rows[0], x, rows[0]), "+repage",
                   "-depth", "8", "txt:-"], env=screen.env)
    pixels = []
    for line in text.splitlines():
        match = re.match(r"0,(\d+): \((\d+),(\d+),(\d+)", line)
        if match:
            pixels.append((rows[0] + int(match.group(1)), tuple(int(match.group(i)) for i in (2, 3, 4))))
    return pixels


def colour_bands(screen, path, x, rows, colour):
    """The runs [first, end) of rows of the column drawn in `colour`."""
    bands = []
    for y, found in column(screen, path, x, rows):
        if near(found, colour):
            if bands and bands[-1][1] == y:
                bands[-1][1] = y + 1
            else:
                bands.append([y, y + 1])
    return [tuple(band) for band in bands]


class Problems:
    """Defects found in a run: each check records its own, so one run of an
    old build lists them all; the run fails at its end if any was found."""

    found = []

    @classmethod
    def check(cls, condition, what):
        if not condition:
            cls.found.append(what)
            ui.log("DEFECT: " + what)
        return condition

    @classmethod
    def wait(cls, check, what, timeout=10.0):
        try:
            return wait_until(check, what, timeout)
        except ui.Failure:
            cls.found.append("timed out waiting for " + what)
            ui.log("DEFECT: timed out waiting for " + what)
            return None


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

    def focus(self):
        """(role name, name) of whatever holds the focus (a control, a
        message, the page itself), or None. A focus scope (the page) counts
        as focused while an item in it is: the innermost one holds it."""
        found = None
        for node in self.nodes():
            if node.getState().contains(self.pyatspi.STATE_FOCUSED):
                found = (node.getRoleName(), node.name)
        return found

    def window(self):
        application = self.application()
        return application.getChildAtIndex(0) if application is not None and application.childCount else None

    def selected_items(self):
        return [node.name for node in self.of_role(self.pyatspi.ROLE_LIST_ITEM)
                if node.getState().contains(self.pyatspi.STATE_SELECTED)]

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
    are exactly `expected` (a set), no two alike. No label or alert is
    exposed with an empty name."""
    controls = tree.controls()
    names = [node.name for node in controls]
    for node in controls:
        if not node.name:
            raise ui.Failure("%s: a %s without a name" % (page, node.getRoleName()))
    Problems.check(len(set(names)) == len(names), "%s: two controls share a name: %s" % (page, sorted(names)))
    Problems.check(set(names) == expected, "%s: controls named %s, expected %s" % (page, sorted(set(names)),
                                                                                   sorted(expected)))
    empty = [node.getRoleName() for node in tree.of_role(tree.pyatspi.ROLE_LABEL, tree.pyatspi.ROLE_ALERT,
                                                          tree.pyatspi.ROLE_STATIC) if not node.name]
    Problems.check(not empty, "%s: %d labels with an empty name (%s)" % (page, len(empty), ", ".join(empty)))
    ui.log("%s: %s" % (page, ", ".join(sorted(names))))


def expect_focus(tree, expected, page):
    """The focus rests on `expected`: (role name, name)."""
    found = Problems.wait(lambda: tree.focus() == expected and tree.focus(),
                          "%s: the focus on the %s %r (it is on %s)" % (page, expected[0], expected[1], tree.focus()))
    if found:
        ui.log("%s: focus starts on the %s %r" % (page, expected[0], expected[1]))


def expect_tab_cycle(tree, screen, window, cycle, page):
    """From the focus on cycle[0], Tab visits the rest of `cycle` (control
    names) in order and comes back to cycle[0]."""
    order = [tree.focused()]
    for _ in range(len(cycle)):
        screen.key(window, "Tab")
        previous = order[-1]
        moved = Problems.wait(lambda: tree.focused() not in (None, previous) and tree.focused(),
                              "%s: the focus to move on from %s" % (page, previous), timeout=5)
        if not moved:
            break
        order.append(moved)
    if Problems.check(order == cycle + [cycle[0]], "%s: Tab order %s, expected %s" % (page, order, cycle + [cycle[0]])):
        ui.log("%s: Tab order %s" % (page, " -> ".join(order)))


def expect_window_named(tree, window, env, title, page):
    """The window's name for the screen reader, its X11 titles, its icon."""
    Problems.wait(lambda: tree.window() is not None and tree.window().name == title,
                  "%s: the window named %r for the screen reader (it is %r)"
                  % (page, title, tree.window().name if tree.window() is not None else None))
    properties = ui.run(["xprop", "-id", window, "-len", "64", "WM_NAME", "_NET_WM_NAME", "_NET_WM_ICON"],
                        env=env)
    named = True
    for name in ("WM_NAME", "_NET_WM_NAME"):
        line = next((line for line in properties.splitlines() if line.startswith(name + "(")), "")
        value = line.split(" = ", 1)[1].strip() if " = " in line else ""
        named &= Problems.check(value == '"%s"' % title,
                                "%s: %s is %s, expected %r" % (page, name, value or "unset", title))
    if Problems.check(properties.count("_NET_WM_ICON(CARDINAL)") == 1, "%s: the window has no icon" % page) and named:
        ui.log("%s: window named %r, with an icon" % (page, title))


def check_language(args, env, work, screen, pyatspi, code, full_flow):
    texts = catalog(args.source, code)
    tr = lambda context, text: texts[(context, text)]
    app = start_tool(args, env, work, "tool-" + code, code)
    try:
        check_pages(app, env, screen, pyatspi, code, tr, full_flow)
        if Problems.found:
            raise ui.Failure("%d defects: %s" % (len(Problems.found), "; ".join(Problems.found)))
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
    quit = QT_QUIT[code].replace("%1", title)
    expect_window_named(tree, window, env, title, code + " welcome")
    start = tr("WelcomePage", "Start")
    wait_until(lambda: tree.focused() == start, "the focus on " + start)
    expect_names(tree, {quit, start, LANGUAGE_CHOICE[code]}, code + " welcome")

    # Tab: Start, the selector, the close button, and round again.
    expect_tab_cycle(tree, screen, window, [start, LANGUAGE_CHOICE[code], quit], code + " welcome")

    # The open list: Down marks the next entry, on screen and for the
    # screen reader; Escape closes it without a pick.
    wait_until(lambda: tree.focused() == start, "the focus back on " + start)
    screen.key(window, "Tab")
    wait_until(lambda: tree.focused() == LANGUAGE_CHOICE[code], "the focus on the selector")
    screen.key(window, "space")
    wait_until(lambda: tree.of_role(pyatspi.ROLE_LIST_ITEM), "the open list")
    screen.key(window, "Down")
    selected = Problems.wait(lambda: tree.selected_items() == [NEXT_LANGUAGE[code]],
                             "%s: the selected list item %r after Down (selected: %s)"
                             % (code, NEXT_LANGUAGE[code], tree.selected_items()), timeout=5)
    if selected:
        ui.log("%s open list: Down selects %s" % (code, NEXT_LANGUAGE[code]))
    time.sleep(0.3)
    listed = screen.shot(window, "language-list-" + code)
    # Down a column of the list, clear of the centred texts: one entry (40
    # high) in the hover colour; in English the second, below "English".
    bands = colour_bands(screen, listed, LIST_COLUMN, (LIST_TOP_LIMIT, SELECTOR_TOP), ENTRY_COLOUR)
    list_top = next((y for y, colour in column(screen, listed, LIST_COLUMN, (LIST_TOP_LIMIT, SELECTOR_TOP))
                     if near(colour, LIST_COLOUR) or near(colour, ENTRY_COLOUR)), None)
    if Problems.check(len(bands) == 1 and 38 <= bands[0][1] - bands[0][0] <= 42,
                      "%s: the open list marks %s in the hover colour, not one entry" % (code, bands)):
        if code == "en":
            # The column meets the list's colour first at its first entry
            # (the rounded corner takes the margin above it).
            Problems.check(list_top is not None and abs(bands[0][0] - (list_top + 40)) <= 2,
                           "en: the marked entry starts at %d, not one entry below the list's top %s"
                           % (bands[0][0], list_top))
        ui.log("%s open list: the marked entry drawn at rows %d-%d" % (code, bands[0][0], bands[0][1]))
    screen.key(window, "Escape")
    time.sleep(0.5)
    if app.process.poll() is not None:
        raise ui.Failure("Escape in the open list ended the tool (%s)" % app.process.returncode)

    # Down on the closed selector neither picks nor restarts.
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
    # Nothing on the checking page acts: the focus rests on its message.
    expect_focus(tree, ("label", tr("FirmwareUpdatePage",
                                    "Please wait for a few minutes while checking for available updates.")),
                 code + " checking")
    app.page("deviceDetect")
    update = tr("DeviceDetectedPage", "Update")
    reset = tr("DeviceDetectedPage", "Factory Reset")
    available = tr("DeviceDetectedPage", "Updates are available.")
    wait_until(lambda: tree.named(pyatspi.ROLE_ALERT, available), "the warning %r as an alert" % available)
    wait_until(lambda: tree.focused() == update, "the focus on " + update)
    expect_names(tree, {quit, update, reset}, code + " device")
    if not tree.named(pyatspi.ROLE_LABEL, tr("DeviceDetectedPage", "vistrel Firmware Update")):
        raise ui.Failure("no title label on the device page")
    expect_tab_cycle(tree, screen, window, [update, reset, quit], code + " device")

    # The confirmation starts on Cancel, whatever the page before had.
    wait_until(lambda: tree.focused() == update, "the focus back on " + update)
    screen.key(window, "Tab")
    wait_until(lambda: tree.focused() == reset, "the focus on " + reset)
    screen.key(window, "Return")
    app.page("forceUpdate")
    cancel = tr("ForceUpdatePage", "Cancel")
    wait_until(lambda: tree.focused() == cancel, "the focus on " + cancel)
    confirm_reset = tr("ForceUpdatePage", "Reset")
    expect_names(tree, {quit, confirm_reset, cancel}, code + " confirmation")
    time.sleep(0.3)
    confirm = screen.shot(window, "confirmation-" + code)
    ui.expect_colour(screen, confirm, ui.CANCEL_RING_TOP, ui.PURPLE, "focus ring on Cancel")
    ui.expect_colour(screen, confirm, ui.RESET_RING_TOP, ui.WHITE, "no focus ring on Reset")
    # Reading order: the close button at the top, then Reset, then Cancel.
    expect_tab_cycle(tree, screen, window, [cancel, quit, confirm_reset], code + " confirmation")
    screen.key(window, "Escape")
    app.page("deviceDetect")
    if not full_flow:
        return

    # A whole update: the bar's value rises while the camera is flashed.
    wait_until(lambda: tree.focused() == update, "the focus on " + update)
    screen.key(window, "Return")
    app.page("update")
    # Nothing acts during the run: the warning not to unplug is an alert
    # that holds the focus, so it is read when the page opens.
    warning = tr("UpdatePage", "The device is updating now. Please do not uplug the device in case of any potential "
                               "damage.")
    if Problems.wait(lambda: tree.focus() == ("alert", warning),
                     "%s updating: the focus on the alert %r (it is on %s)" % (code, warning, tree.focus()),
                     timeout=1.5):
        ui.log("%s updating: focus starts on the alert" % code)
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
        if not description and tree.named(pyatspi.ROLE_PROGRESS_BAR, updating) is None:
            # The run ended: the loader drops the page at once and logs the
            # next one only when that is complete, and a gone object reads
            # as empty.
            break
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
    expect_names(tree, {quit, close}, code + " success")
    expect_tab_cycle(tree, screen, window, [close, quit], code + " success")
    # A click, wherever the Tab cycle left the focus.
    screen.click(window, ui.LOWER_BUTTON)
    app.page("deviceDetect")
    up_to_date = tr("DeviceDetectedPage", "This version is up to date.")
    wait_until(lambda: tree.named(pyatspi.ROLE_ALERT, up_to_date), "the warning %r" % up_to_date)
    # Update is off: the focus starts on Factory Reset, never the close button.
    expect_focus(tree, ("push button", reset), code + " up to date")
    expect_tab_cycle(tree, screen, window, [reset, quit], code + " up to date")

    # A reset whose write fails: the reason is an alert, the focus on Retry
    # (the camera is back, in download mode).
    wait_until(lambda: tree.focused() == reset, "the focus back on " + reset)
    ui.camera("--camera", "0", "fail", "write", "30%")
    screen.key(window, "Return")
    app.page("forceUpdate")
    wait_until(lambda: tree.focused() == cancel, "the focus on " + cancel)
    screen.key(window, "shift+Tab")
    wait_until(lambda: tree.focused() == confirm_reset, "the focus on " + confirm_reset)
    screen.key(window, "Return")
    app.page("reset")
    resetting = tr("UpdatePage", "Please wait for a few minutes while the device is being reset. Kindly avoid "
                                 "unplugging it to prevent any potential damage.")
    if Problems.wait(lambda: tree.focus() == ("alert", resetting),
                     "%s resetting: the focus on the alert %r (it is on %s)" % (code, resetting, tree.focus()),
                     timeout=1.0):
        ui.log("%s resetting: focus starts on the alert" % code)
    app.page("resetFail", 60)
    ui.camera("--camera", "0", "clear")
    # The camera restarts into download mode a moment after the failure:
    # Retry is off while it is gone.
    wait_until(lambda: re.search(r"camera 0: plugged in at \S+, download mode",
                                 ui.run([os.environ["VFU_CAMERA_SIM"], "status"])),
               "the camera back in download mode")
    reason = tr("UpdateFailPage", "Unable to update due to device problem. Please unplug and replug your camera and try "
                                  "again.")
    if Problems.wait(lambda: tree.named(pyatspi.ROLE_ALERT, reason), "%s: the fail reason as an alert" % code):
        ui.log("%s fail page: the reason is an alert" % code)
    retry = tr("UpdateFailPage", "Retry")
    fail_close = tr("UpdateFailPage", "Close")
    wait_until(lambda: tree.focused() in (retry, fail_close), "a focus on the fail page's buttons")
    Problems.wait(lambda: tree.focused() == retry, "%s: the focus on %s (it is on %s)" % (code, retry, tree.focused()))
    expect_names(tree, {quit, retry, fail_close}, code + " fail")
    expect_tab_cycle(tree, screen, window, [retry, fail_close, quit], code + " fail")
    screen.click(window, ui.LOWER_BUTTON)
    app.page("deviceDetect")
    expect_focus(tree, ("push button", reset), code + " download mode")

    # A new warning on the same page is announced: the alert sends its new
    # name as an event. Nothing acts then: the focus goes to the warning.
    gone = tr("DeviceDetectedPage", "Unable to find the device. Please unplug and replug your camera and try again.")
    with NameEvents(pyatspi) as events:
        ui.camera("--camera", "0", "unplug")
        wait_until(lambda: events.announced(pyatspi.ROLE_ALERT, gone), "an event announcing %r" % gone)
    ui.log("announced: " + gone)
    expect_focus(tree, ("alert", gone), code + " no camera")
    # The disabled buttons stay in the tree (Qt 6.4 reports them enabled).
    expect_names(tree, {quit, update, reset}, code + " no camera")

    # Two cameras: nothing acts either.
    ui.camera("--camera", "0", "plug", "--version", "8241")
    ui.camera("--camera", "1", "plug", "--version", "8241")
    two = tr("DeviceDetectedPage", "More than one device detected. Please make sure only one device is plugged in.")
    wait_until(lambda: tree.named(pyatspi.ROLE_ALERT, two), "the warning %r" % two)
    expect_focus(tree, ("alert", two), code + " two cameras")
    expect_names(tree, {quit, update, reset}, code + " two cameras")
    ui.camera("--camera", "1", "unplug")
    ui.camera("--camera", "0", "unplug")


def main():
    args, code = ui.prepare(("Xvfb", "dbus-daemon", "xdotool", "xprop", "import", "convert"))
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
        # The English run ends with the cameras unplugged; one comes back
        # older than the offer for the German pages.
        ui.camera("--camera", "0", "plug", "--version", "8231")
        check_language(args, env, work, screen, pyatspi, "de", False)
        ui.log("passed; screenshots in " + args.out)
        return 0
    except (ui.Failure, subprocess.TimeoutExpired) as error:
        ui.log("FAILED: %s" % error)
        return 1
    finally:
        try:
            ui.camera("--camera", "1", "unplug")
        except Exception:
            pass
        ui.tear_down(work, service, bus, xvfb)


if __name__ == "__main__":
    sys.exit(main())
