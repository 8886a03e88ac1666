#!/usr/bin/env python3
"""The real window as a package without the camera vendor's library installs
it: the executable alone in a folder of its own, so neither its private
library folder nor its own folder holds the stand-in. Inside the camera
sandbox with one camera plugged in, under Xvfb, read over the accessibility
bus: the device page says, in German, that the camera vendor's library is
not installed, and Update and Factory Reset are off.

usage: e2e_no_vendor.py --app PATH --out DIR --source DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ui"))
sys.path.insert(0, os.path.join(HERE, "..", "a11y"))
import e2e_ui as ui  # noqa: E402
import e2e_a11y as a11y  # noqa: E402

NOTE = "The camera vendor's library is not installed: updating and resetting the camera are unavailable."
LANGUAGE = "de"


def check_device_page(app, env, screen, pyatspi, tr):
    app.page("welcome")
    window = app.find_window(env)
    screen.park(window)
    tree = a11y.Tree(pyatspi, app.process.pid)
    a11y.wait_until(tree.application, "the window on the accessibility bus")
    start = tr("WelcomePage", "Start")
    a11y.wait_until(lambda: tree.focused() == start, "the focus on " + start)
    screen.key(window, "Return")
    app.page("deviceDetect")

    note = tr("DeviceDetectedPage", NOTE)
    if note == NOTE:
        raise ui.Failure("the %s catalog does not translate the note" % LANGUAGE)
    a11y.wait_until(lambda: [n for n in tree.nodes() if n.name == note], "the note %r on the device page" % note)
    ui.log("device page: %s" % note)
    # Qt 6.4 reports these buttons "enabled" to the accessibility bus even
    # while they are off, so the test presses them as a user would: a click
    # on each, and no page follows.
    for name in (tr("DeviceDetectedPage", "Update"), tr("DeviceDetectedPage", "Factory Reset")):
        button = a11y.wait_until(lambda: tree.named(pyatspi.ROLE_PUSH_BUTTON, name), "the button " + name)
        extents = button.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        screen.click(window, (extents.x + extents.width // 2, extents.y + extents.height // 2))
    shown = len(app.output)
    try:
        line = app.wait_for(r"\[UI\] page shown: (?!deviceDetect)", timeout=3.0)
        raise ui.Failure("a click on an off button led on: %s" % line.strip())
    except ui.Failure as failure:
        if "timed out" not in str(failure):
            raise
    if app.process.poll() is not None:
        raise ui.Failure("the window ended (%s)" % app.process.returncode)
    ui.log("device page: Update and Factory Reset do nothing (%d lines after the clicks)"
           % (len(app.output) - shown))
    screen.shot(window, "device-no-vendor-library")


def main():
    args, code = ui.prepare(("Xvfb", "dbus-daemon", "xdotool", "import", "convert"))
    if not args:
        return code
    work = tempfile.mkdtemp(prefix="vfu-e2e-novendor.")
    xvfb = bus = app = None
    try:
        alone = os.path.join(work, "alone", "bin", "VistrelFWUpdate")
        os.makedirs(os.path.dirname(alone))
        shutil.copy(args.app, alone)
        xvfb = ui.Xvfb()
        bus = a11y.SessionBus()
        a11y.SessionBus.own_children.update({xvfb.process.pid, bus.process.pid})
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        import pyatspi
        pyatspi.Registry.getDesktop(0)
        # No update service: without the library the window asks none, so
        # the endpoint is a port nothing listens on.
        env = dict(os.environ, DISPLAY=xvfb.display, QT_QPA_PLATFORM="xcb", LANG="C.UTF-8",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", VFU_A11Y_ENDPOINT="http://127.0.0.1:9/")
        env.pop("QT_QUICK_BACKEND", None)
        screen = ui.Screen(env, args.out)
        ui.camera("--camera", "0", "plug", "--version", "8231")

        args.app = alone
        app = a11y.start_tool(args, env, work, "tool", LANGUAGE)
        texts = a11y.catalog(args.source, LANGUAGE)
        try:
            check_device_page(app, env, screen, pyatspi, lambda context, text: texts[(context, text)])
        except ui.Failure:
            sys.stdout.write("".join(app.output[-60:]))
            raise
        ui.log("passed")
        return 0
    except (ui.Failure, subprocess.TimeoutExpired) as error:
        ui.log("FAILED: %s" % error)
        return 1
    finally:
        if app:
            app.stop()
        ui.tear_down(work, bus, xvfb)


if __name__ == "__main__":
    sys.exit(main())
