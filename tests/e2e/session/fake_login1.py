#!/usr/bin/env python3
"""A private system bus with a small stand-in for the login manager.

Starts its own dbus-daemon (a child of this process, listening on a socket in
FOLDER only), owns org.freedesktop.login1 on it and answers
Manager.Inhibit(what, who, why, mode) with the write end of a fresh pipe. Each
call is appended to FOLDER/calls.jsonl as {"event": "inhibit", "id": N, ...};
when the caller closes its copy of the descriptor the pipe's read end sees
the hang-up and {"event": "release", "id": N} follows. FOLDER/address holds
the bus address once the name is owned (set DBUS_SYSTEM_BUS_ADDRESS to it).

With --refuse every Inhibit call is answered with an access-denied error;
with --bus-only nobody owns the name (a system without a login manager);
with --answer-after S each answer comes S seconds after its call (a busy
or hung login manager; the call is recorded when it arrives).
Ends after --lifetime seconds, on SIGTERM/SIGINT, or when --watch-pid is gone,
and takes its bus with it.

usage: fake_login1.py --folder DIR [--lifetime S] [--watch-pid PID] [--refuse]
                      [--bus-only] [--answer-after S]
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

MANAGER = "org.freedesktop.login1.Manager"


class Recorder:
    def __init__(self, path):
        self.path = path
        self.count = 0

    def write(self, record):
        with open(self.path, "a") as f:
            f.write(json.dumps(record) + "\n")
            f.flush()


class Manager(dbus.service.Object):
    def __init__(self, bus, recorder, refuse, answer_after):
        super().__init__(bus, "/org/freedesktop/login1")
        self.recorder = recorder
        self.refuse = refuse
        self.answer_after = answer_after

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h",
                         async_callbacks=("answer", "fail"))
    def Inhibit(self, what, who, why, mode, answer, fail):
        self.recorder.count += 1
        number = self.recorder.count
        self.recorder.write({"event": "inhibit", "id": number, "what": str(what), "who": str(who),
                             "why": str(why), "mode": str(mode), "refused": self.refuse})

        def reply():
            if self.refuse:
                fail(dbus.exceptions.DBusException("not allowed here",
                                                   name="org.freedesktop.DBus.Error.AccessDenied"))
            else:
                answer(self.grant(number))
            return False

        if self.answer_after > 0:
            GLib.timeout_add(int(self.answer_after * 1000), reply)
        else:
            reply()

    def grant(self, number):
        read_end, write_end = os.pipe()

        def hung_up(fd, condition):
            os.close(fd)
            self.recorder.write({"event": "release", "id": number})
            return False

        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR, hung_up)
        descriptor = dbus.types.UnixFd(write_end)  # a copy travels to the caller
        os.close(write_end)
        self.recorder.write({"event": "grant", "id": number})
        return descriptor


def start_bus(folder):
    socket = os.path.join(folder, "system_bus_socket")
    config = os.path.join(folder, "bus.conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG.format(socket=socket))
    daemon = subprocess.Popen(["dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config,
                               "--print-address=1"], stdout=subprocess.PIPE, text=True)
    address = daemon.stdout.readline().strip()
    if not address:
        daemon.kill()
        daemon.wait(5)
        raise SystemExit("dbus-daemon did not start")
    return daemon, address


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--lifetime", type=float, default=120.0)
    parser.add_argument("--watch-pid", type=int, default=0)
    parser.add_argument("--refuse", action="store_true")
    parser.add_argument("--bus-only", action="store_true")
    parser.add_argument("--answer-after", type=float, default=0.0)
    args = parser.parse_args()

    daemon, address = start_bus(args.folder)
    loop = GLib.MainLoop()
    try:
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        bus = dbus.bus.BusConnection(address)
        if not args.bus_only:
            name = dbus.service.BusName("org.freedesktop.login1", bus)
            recorder = Recorder(os.path.join(args.folder, "calls.jsonl"))
            manager = Manager(bus, recorder, args.refuse, args.answer_after)

        started = time.monotonic()

        def tick():
            if time.monotonic() - started > args.lifetime:
                loop.quit()
                return False
            if args.watch_pid:
                try:
                    os.kill(args.watch_pid, 0)
                except ProcessLookupError:
                    loop.quit()
                    return False
            return True

        GLib.timeout_add(200, tick)
        for sig in (signal.SIGTERM, signal.SIGINT):
            GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, lambda: (loop.quit(), False)[1])
        temporary = os.path.join(args.folder, "address.tmp")
        with open(temporary, "w") as f:
            f.write(address)
        os.replace(temporary, os.path.join(args.folder, "address"))
        loop.run()
    finally:
        daemon.terminate()
        try:
            daemon.wait(5)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait(5)
    # Past this point the bindings would try to give the name back to the
    # bus that is gone.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
