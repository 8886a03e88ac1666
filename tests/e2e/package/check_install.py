#!/usr/bin/env python3
"""Install test of the Debian package.

Unpacks the .deb into a throwaway root (dpkg-deb -x), hides the build and
source folders behind empty file systems in a private mount namespace, and
there runs the installed window under Xvfb until it shows its first page,
and the installed command line's --version when the package has it. The
libraries the window has mapped must come from the unpacked root or the
system, and the executables' run path must name no folder of the build.

usage: check_install.py --deb FILE --hide DIR [--hide DIR ...] --version X --private-libdir lib/...
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import window_output

WINDOW = "usr/bin/VistrelFWUpdate"
CLI = "usr/bin/vistrel-fwupdate"
# The package carries the framework library; the camera vendor's only when
# the build was given it (loaded at run time, so not checked here).
PRIVATE_LIBS = ("libhalvo_core.so", "libhalvo.so")
FIRST_PAGE = "[UI] page shown: welcome"


class Failure(Exception):
    pass


def log(message):
    print("install: " + message, flush=True)


def clean_env(root):
    home = os.path.join(root, "..", "home")
    os.makedirs(home, exist_ok=True)
    runtime = os.path.join(root, "..", "run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    return {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "TMPDIR": os.path.join(root, "..")}


def check_run_path(root, hidden, private_libdir):
    wanted = "$ORIGIN/../" + private_libdir
    libraries = [os.path.join(private_libdir, f) for f in os.listdir(os.path.join(root, "usr", private_libdir))]
    for name in (WINDOW, CLI) + tuple("usr/" + lib for lib in libraries):
        path = os.path.join(root, name)
        if not os.path.exists(path):
            continue
        dynamic = subprocess.run(["readelf", "-d", path], stdout=subprocess.PIPE, text=True, check=True).stdout
        paths = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic)
        # The executables find the private folder; of its libraries only the
        # window part needs one, to the core beside it.
        if name in (WINDOW, CLI):
            expected = [wanted]
        elif os.path.basename(name).startswith("libhalvo.so"):
            expected = ["$ORIGIN"]
        else:
            expected = []
        if paths != expected:
            raise Failure("%s: run path %s, not %s" % (name, paths, expected))
        for folder in hidden:
            if folder in dynamic:
                raise Failure("%s names %s" % (name, folder))


def app_pid(exe):
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == exe:
                    return int(entry)
            except OSError:
                pass
    return None


PRIVATE_LIBDIR = None


def check_maps(pid, root, hidden):
    mapped = set()
    with open("/proc/%d/maps" % pid) as maps:
        for line in maps:
            fields = line.split(None, 5)
            if len(fields) == 6 and fields[5].startswith("/"):
                mapped.add(fields[5].strip())
    for path in mapped:
        for folder in hidden:
            if path.startswith(folder.rstrip("/") + "/"):
                raise Failure("the window mapped %s from a hidden folder" % path)
    for lib in PRIVATE_LIBS:
        found = [p for p in mapped if os.path.basename(p) == lib]
        if not found or not all(p.startswith(root + "/usr/" + PRIVATE_LIBDIR + "/") for p in found):
            raise Failure("%s mapped from %s, not from the unpacked package" % (lib, found))
    log("the window mapped %d files, none from the build or source folder" % len(mapped))


def run_window(root, hidden):
    exe = os.path.join(root, WINDOW)
    env = clean_env(root)
    env["QT_QPA_PLATFORM"] = "xcb"
    process = subprocess.Popen(
        ["xvfb-run", "-a", "-s", "-screen 0 800x600x24 -nolisten tcp", exe],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
        start_new_session=True)
    reader = window_output.Reader(process)
    output = reader.output
    try:
        reader.wait_for(FIRST_PAGE, 60, Failure)
        log("the installed window showed its first page")
        pid = app_pid(exe)
        if pid is None:
            raise Failure("no process runs %s" % exe)
        check_maps(pid, root, hidden)
    except Failure:
        sys.stdout.write("".join(output)[-4000:])
        raise
    finally:
        window_output.stop(process)


def run_window_information(root, version):
    """--version and --help of the window answer without a display."""
    env = clean_env(root)
    for option, expected in (("--version", "VistrelFWUpdate %s\n" % version), ("--help", None)):
        result = subprocess.run([os.path.join(root, WINDOW), option], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=30)
        if result.returncode != 0 or (expected and result.stdout != expected) or \
                (not expected and "--version" not in result.stdout):
            raise Failure("%s %s without a display: exit %d, %r" % (WINDOW, option, result.returncode, result.stdout))
    log("%s --version and --help without a display" % WINDOW)


def run_cli(root, version):
    exe = os.path.join(root, CLI)
    if not os.path.exists(exe):
        log("SKIP: the package has no %s; its --version is not checked" % CLI)
        return
    result = subprocess.run([exe, "--version"], env=clean_env(root), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=30)
    if result.returncode != 0 or version not in result.stdout:
        raise Failure("%s --version: exit %d, output %r" % (CLI, result.returncode, result.stdout))
    log("%s --version: %s" % (CLI, result.stdout.strip()))


def build_fake_vendor(path, complete):
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_vendor.c")
    command = ["cc", "-shared", "-fPIC", "-o", path, source, "-Wl,-soname," + os.path.basename(path)]
    if not complete:
        command.append("-DFAKE_VENDOR_INCOMPLETE")
    subprocess.run(command, check=True)


def run_cli_without_vendor(root, work):
    """The package carries no vendor library: update refuses with 14. With
    a library of the vendor's six functions in the private folder the
    program loads it and goes on (to "no camera", 4); one that lacks a
    function does not count."""
    exe = os.path.join(root, CLI)
    if not os.path.exists(exe):
        return
    folder = os.path.join(root, "usr", PRIVATE_LIBDIR)
    vendor = os.path.join(folder, "libSunplusCamera.so")
    for library, expected in ((None, 14), ("incomplete", 14), ("complete", 4)):
        if library:
            built = os.path.join(work, "libSunplusCamera-%s.so" % library)
            if not os.path.exists(built):
                raise Failure("no %s" % built)
            shutil.copy(built, vendor)
        result = subprocess.run([exe, "update"], env=clean_env(root), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=30)
        if result.returncode != expected:
            raise Failure("%s update with %s vendor library: exit %d, not %d: %r"
                          % (CLI, library or "no", result.returncode, expected, result.stdout))
        log("%s update with %s vendor library: exit %d" % (CLI, library or "no", expected))
    os.remove(vendor)


def inside(args):
    """In the private mount namespace: hide the folders, then run."""
    for folder in args.hide:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=000", "vfu-hidden", folder], check=True)
    for folder in args.hide:
        if os.listdir(folder):
            raise Failure("%s is still visible" % folder)
    log("hidden: " + ", ".join(args.hide))
    run_window(args.root, args.hide)
    run_cli(args.root, args.version)
    run_window_information(args.root, args.version)
    run_cli_without_vendor(args.root, os.path.dirname(args.root))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--hide", action="append", default=[])
    parser.add_argument("--version", required=True)
    parser.add_argument("--private-libdir", required=True)
    parser.add_argument("--root")
    parser.add_argument("--inside", action="store_true")
    args = parser.parse_args()
    global PRIVATE_LIBDIR
    PRIVATE_LIBDIR = args.private_libdir
    hide = [os.path.realpath(h) for h in args.hide]
    # A folder inside another one is hidden with it.
    args.hide = [h for h in hide if not any(h != o and h.startswith(o + "/") for o in hide)]
    try:
        if args.inside:
            inside(args)
            return 0
        work = tempfile.mkdtemp(prefix="vfu-install.")
        try:
            root = os.path.join(work, "root")
            subprocess.run(["dpkg-deb", "-x", args.deb, root], check=True)
            check_run_path(root, args.hide, args.private_libdir)
            # Built before the folders are hidden (the source is among them).
            build_fake_vendor(os.path.join(work, "libSunplusCamera-complete.so"), True)
            build_fake_vendor(os.path.join(work, "libSunplusCamera-incomplete.so"), False)
            # The script itself may live in a hidden folder: copy it, and
            # the module it imports, out first.
            script = os.path.join(work, "check_install.py")
            shutil.copy(os.path.abspath(__file__), script)
            shutil.copy(window_output.__file__, os.path.join(work, "window_output.py"))
            unshare = ["unshare", "--mount", "--propagation", "private"]
            if os.geteuid() != 0:
                unshare.insert(1, "--map-root-user")
            command = unshare + [sys.executable, script, "--inside", "--root", root, "--deb", args.deb,
                                 "--version", args.version, "--private-libdir", args.private_libdir]
            for folder in args.hide:
                command += ["--hide", folder]
            result = subprocess.run(command, cwd="/")
            return result.returncode
        finally:
            shutil.rmtree(work, ignore_errors=True)
    except Failure as failure:
        print("install: FAILED: %s" % failure, flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
