#!/usr/bin/env python3
"""Install test of the Debian package in a clean minimal Debian root.

What a user meets differs from what the build machine shows, because the
build machine has every package of scripts/install-deps.sh. So this test
makes a fresh root with mmdebstrap (variant "apt": the essential packages
and apt, from this machine's own apt sources), installs the package there
as a user would (apt-get install ./PACKAGE.deb, dependencies from the archive
alone, recommended packages drawn as apt draws them by default) and checks:

- both programs' --version, without a display, say project(VERSION);
- hardening-check on every ELF file of the package;
- the window, started as an unprivileged user under Xvfb, shows its first
  page in Japanese with no image it cannot decode, draws its close icon,
  and carries the WM_CLASS the desktop entry names;
- every language name and every text of the seven catalogs is drawn with
  the root's fonts (no character drawn as the missing-glyph box), and Qt's
  own catalog translates the close button's name (vfu_glyph_probe);
- apt-get remove leaves no "rc" state and no file; purge leaves nothing.

The downloaded packages are kept in CACHE (in the build folder), so later
runs take the same packages without downloading them again.

usage: check_clean_root.py --deb FILE --version X --probe FILE --source DIR --cache DIR
Exit 77 (skipped) when it cannot run here: not root, or no mmdebstrap.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import window_output

SKIP = 77
PACKAGE = "vistrelfwupdate"
WINDOW = "/usr/bin/VistrelFWUpdate"
CLI = "/usr/bin/vistrel-fwupdate"
DESKTOP = "/usr/share/applications/com.vistrel.vistrelfwupdate.desktop"
FIRST_PAGE = "[UI] page shown: welcome"
USER = "65534:65534"  # nobody:nogroup
# Geometry of the close control in the window (main.qml): 24 px square,
# 17 px below the top edge and 18 px left of the right edge.
CLOSE_BOX = (18, 17, 24)


class Failure(Exception):
    pass


def log(message):
    print("clean-root: " + message, flush=True)


def run(command, timeout=600, check=True, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            errors="replace", timeout=timeout, **kwargs)
    if check and result.returncode != 0:
        raise Failure("%s: exit %d\n%s" % (" ".join(command), result.returncode, result.stdout[-3000:]))
    return result


def in_root(root, command, user=False, env=None, timeout=600, check=True):
    base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive"}
    base.update(env or {})
    prefix = ["chroot"] + (["--userspec=" + USER] if user else []) + [root, "/usr/bin/env", "-i"]
    prefix += ["%s=%s" % item for item in base.items()]
    return run(prefix + command, timeout=timeout, check=check)


def apt_sources():
    files = sorted(glob.glob("/etc/apt/sources.list.d/*.sources") + glob.glob("/etc/apt/sources.list.d/*.list"))
    if os.path.isfile("/etc/apt/sources.list"):
        files.insert(0, "/etc/apt/sources.list")
    files = [f for f in files if os.path.getsize(f) > 0]
    if not files:
        raise Failure("this machine has no apt sources")
    return files


def codename():
    with open("/etc/os-release") as release:
        for line in release:
            if line.startswith("VERSION_CODENAME="):
                return line.split("=", 1)[1].strip().strip('"')
    raise Failure("no VERSION_CODENAME in /etc/os-release")


def make_root(root, cache):
    """The clean root, with its package downloads in (and from) cache."""
    os.makedirs(cache, exist_ok=True)
    # The cache is bound over the root's archive folder while apt runs, and
    # apt is told to keep what it downloads.
    hook_bind = 'mkdir -p "$1/var/cache/apt/archives" && mount --bind "%s" "$1/var/cache/apt/archives"' % cache
    hook_unbind = 'umount "$1/var/cache/apt/archives"'
    command = ["mmdebstrap", "--variant=apt", "--mode=root", "--quiet",
               "--aptopt=Binary::apt::APT::Keep-Downloaded-Packages \"true\"",
               "--aptopt=APT::Keep-Downloaded-Packages \"true\"",
               "--setup-hook=" + hook_bind, "--skip=download/empty", "--skip=essential/unlink",
               "--customize-hook=" + hook_unbind, "--skip=cleanup/apt/lists",
               codename(), root] + apt_sources()
    started = time.monotonic()
    run(command, timeout=900)
    log("clean root made in %.0f s" % (time.monotonic() - started))


def mount_runtime(root, cache):
    run(["mount", "-t", "proc", "proc", os.path.join(root, "proc")])
    run(["mount", "--rbind", "/dev", os.path.join(root, "dev")])
    run(["mount", "--bind", cache, os.path.join(root, "var/cache/apt/archives")])
    target = os.path.join(root, "tmp/.X11-unix")
    os.makedirs(target, exist_ok=True)
    run(["mount", "--bind", "/tmp/.X11-unix", target])
    shutil.copy("/etc/resolv.conf", os.path.join(root, "etc/resolv.conf"))


def installed_files(root):
    listed = in_root(root, ["dpkg-query", "-L", PACKAGE]).stdout.split("\n")
    return [p for p in listed if p.startswith("/") and not os.path.isdir(root + p)]


def package_state(root):
    result = in_root(root, ["dpkg-query", "-W", "-f=${db:Status-Abbrev}", PACKAGE], check=False)
    return result.stdout.strip() if result.returncode == 0 else "not known"


def check_versions(root, version):
    for program in (WINDOW, CLI):
        # No DISPLAY: the window must answer without one.
        result = in_root(root, [program, "--version"], user=True, env={"HOME": "/tmp"}, timeout=30, check=False)
        name = os.path.basename(program)
        if result.returncode != 0 or result.stdout.strip() != "%s %s" % (name, version):
            raise Failure("%s --version: exit %d, %r (expected \"%s %s\")"
                          % (program, result.returncode, result.stdout, name, version))
        log("%s --version: %s" % (program, result.stdout.strip()))
    result = in_root(root, [WINDOW, "--help"], user=True, env={"HOME": "/tmp"}, timeout=30, check=False)
    if result.returncode != 0 or "--version" not in result.stdout:
        raise Failure("%s --help without a display: exit %d, %r" % (WINDOW, result.returncode, result.stdout))


def check_hardening(root, files):
    elves = []
    for path in files:
        with open(root + path, "rb") as f:
            if f.read(4) == b"\x7fELF":
                elves.append(root + path)
    if not elves:
        raise Failure("no ELF file in the package")
    # Fortify replaces a call only where it can check a size; a file in
    # which every call is proven safe shows "only unprotected functions".
    # That is accepted per file, but at least one file must show protected
    # ones, which proves the flag was in effect. Control-flow protection is
    # not asked for: Debian 12's start files (crt1.o, crti.o) carry no CET
    # marks, so no executable linked there can have it, Debian's own
    # included.
    result = run(["hardening-check", "--nofortify", "--nocfprotection"] + elves, check=False)
    if result.returncode != 0:
        raise Failure("hardening-check:\n" + result.stdout)
    fortify = run(["hardening-check"] + elves, check=False).stdout
    if "Fortify Source functions: yes" not in fortify:
        raise Failure("no file has fortified functions:\n" + fortify)
    log("hardening-check passed for %d ELF files" % len(elves))


def texts_to_draw(source):
    texts = []
    with open(os.path.join(source, "qml/VistrelFWUpdate/page/WelcomePage.qml"), encoding="utf-8") as page:
        texts += re.findall(r'ListElement \{ key: "([^"]+)"', page.read())
    if len(texts) != 7:
        raise Failure("expected seven language names, found %r" % texts)
    for catalog in sorted(glob.glob(os.path.join(source, "translations/*.ts"))):
        with open(catalog, encoding="utf-8") as f:
            texts += [t.replace("&apos;", "'").replace("&quot;", '"').replace("&lt;", "<")
                      .replace("&gt;", ">").replace("&amp;", "&")
                      for t in re.findall(r"<translation>([^<]+)</translation>", f.read())]
    return texts


def start_xvfb():
    read_fd, write_fd = os.pipe()
    # -displayfd picks a free display and writes its number.
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                                "-screen", "0", "800x600x24"], pass_fds=(write_fd,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_fd)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    if not number.strip().isdigit():
        window_output.stop(process)
        raise Failure("Xvfb did not start")
    return process, ":" + number.strip().decode()


def window_id(display, pid):
    env = dict(os.environ, DISPLAY=display)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ids = result.stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.2)
    raise Failure("no visible window of process %d" % pid)


def window_env(root, display, language):
    home = "/tmp/vfu-home-" + language
    os.makedirs(root + home + "/.config/VistrelFWUpdate", exist_ok=True)
    with open(root + home + "/.config/VistrelFWUpdate/VistrelFWUpdate.conf", "w") as settings:
        settings.write("[General]\nlanguage=%s\n" % language)
    runtime = "/tmp/vfu-run-" + language
    os.makedirs(root + runtime, mode=0o700, exist_ok=True)
    run(["chown", "-R", USER, root + home, root + runtime])
    return {"HOME": home, "XDG_RUNTIME_DIR": runtime, "DISPLAY": display, "QT_QPA_PLATFORM": "xcb"}


def check_glyphs(root, display, texts_file, probe):
    """Every text drawn with the root's Qt and fonts, and Qt's catalog."""
    shutil.copy(probe, root + "/tmp/vfu_glyph_probe")
    shutil.copy(texts_file, root + "/tmp/vfu-texts.txt")
    result = in_root(root, ["/tmp/vfu_glyph_probe", "/tmp/vfu-texts.txt", "ja"], user=True,
                     env=window_env(root, display, "probe"), timeout=120, check=False)
    sys.stdout.write(result.stdout)
    if result.returncode != 0:
        raise Failure("texts drawn with missing glyphs, or no Qt catalog (above)")


def show_window(root, display, language):
    """Starts the window in the language until its first page is drawn;
    returns (faults, window image as grey bytes, width)."""
    env = window_env(root, display, language)
    command = ["chroot", "--userspec=" + USER, root, "/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"]
    command += ["%s=%s" % item for item in env.items()] + [WINDOW]
    window = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              errors="replace", start_new_session=True)
    reader = window_output.Reader(window)
    output = reader.output
    faults = []
    try:
        reader.wait_for(FIRST_PAGE, 90, Failure)
        time.sleep(1.0)  # the first frame after the page
        said = "".join(output)
        for fault in ("Error decoding", "Unsupported image format"):
            if fault in said:
                faults.append("the window (%s) says \"%s\"" % (language, fault))
        log("the installed window showed its first page (%s)" % language)
        wid = window_id(display, window.pid)
        x = dict(os.environ, DISPLAY=display)
        geometry = run(["xwininfo", "-id", wid], env=x).stdout
        width = int(re.search(r"Width: (\d+)", geometry).group(1))
        image = subprocess.run(["import", "-window", wid, "-colorspace", "Gray", "-depth", "8", "gray:-"], env=x,
                               stdout=subprocess.PIPE, check=True).stdout
        right, top, size = CLOSE_BOX
        left = width - right - size
        dark = sum(1 for y in range(top, top + size) for value in image[y * width + left:y * width + left + size]
                   if value < 128)
        if dark < 10:
            faults.append("the close icon is not drawn (%d dark pixels where it belongs)" % dark)
        else:
            log("the close icon is drawn (%d dark pixels)" % dark)
        wm_class = run(["xprop", "-id", wid, "WM_CLASS"], env=x).stdout
        entry = ""
        if os.path.isfile(root + DESKTOP):
            with open(root + DESKTOP, encoding="utf-8") as desktop:
                entry = desktop.read()
        else:
            faults.append("no desktop entry %s" % DESKTOP)
        wanted = re.search(r"^StartupWMClass=(.*)$", entry, re.M)
        if not wanted or ('"%s"' % wanted.group(1)) not in wm_class:
            faults.append("WM_CLASS %s does not carry the desktop entry's StartupWMClass %s"
                          % (wm_class.strip(), wanted.group(1) if wanted else None))
        return faults, image, width
    except Failure:
        sys.stdout.write("".join(output)[-4000:])
        raise
    finally:
        window_output.stop(window)


def check_window(root, display):
    faults, japanese, width = show_window(root, display, "ja")
    _, english, _ = show_window(root, display, "en")
    # The same page in another language: its texts, and nothing else, differ.
    changed = sum(1 for a, b in zip(japanese, english) if abs(a - b) > 64)
    if len(japanese) != len(english) or changed < 200:
        faults.append("the welcome page in Japanese looks like the English one (%d pixels differ)" % changed)
    else:
        log("the welcome page in Japanese differs from the English one in %d pixels" % changed)
    if faults:
        raise Failure("; ".join(faults))
    log("WM_CLASS matches the desktop entry's StartupWMClass")


def check_remove_and_purge(root, deb_in_root):
    files = installed_files(root)
    in_root(root, ["apt-get", "remove", "-y", PACKAGE])
    state = package_state(root)
    if state.startswith("rc"):
        raise Failure("apt-get remove left the package in the \"rc\" state")
    left = [p for p in files if os.path.lexists(root + p)]
    if left:
        raise Failure("apt-get remove left %s" % left)
    log("remove: no \"rc\" state (%s), no file left" % (state or "not installed"))
    in_root(root, ["apt-get", "install", "-y", deb_in_root])
    in_root(root, ["apt-get", "purge", "-y", PACKAGE])
    left = [p for p in files if os.path.lexists(root + p)]
    for folder in ("/usr/lib/%s" % PACKAGE, "/usr/share/doc/%s" % PACKAGE):
        left += glob.glob(root + folder) + glob.glob(root + "/usr/lib/*/" + PACKAGE)
    if left or package_state(root) not in ("", "not known", "un"):
        raise Failure("purge left %s (state %s)" % (left, package_state(root)))
    log("purge leaves nothing")


def inside(args):
    work = args.work
    root = os.path.join(work, "root")
    make_root(root, args.cache)
    xvfb, display = start_xvfb()
    try:
        mount_runtime(root, args.cache)
        deb_in_root = "/tmp/" + os.path.basename(args.deb)
        shutil.copy(args.deb, root + deb_in_root)
        started = time.monotonic()
        # As a user installs it: apt's defaults (recommended packages too).
        in_root(root, ["apt-get", "update"], timeout=300)
        in_root(root, ["apt-get", "install", "-y", deb_in_root], timeout=900)
        log("apt-get install ./%s in %.0f s" % (os.path.basename(args.deb), time.monotonic() - started))
        faults = []
        recommends = in_root(root, ["dpkg-query", "-W", "-f=${Recommends}", PACKAGE]).stdout
        for name in [r.strip().split()[0] for r in recommends.split(",") if r.strip()]:
            state = in_root(root, ["dpkg-query", "-W", "-f=${db:Status-Abbrev}", name], check=False).stdout
            if not state.startswith("ii"):
                faults.append("the default install did not draw the recommended %s" % name)
        files = installed_files(root)
        texts = os.path.join(work, "texts.txt")
        with open(texts, "w", encoding="utf-8") as f:
            f.write("\n".join(texts_to_draw(args.source)) + "\n")
        # Each check on its own, so that one run shows every fault.
        checks = [("versions", lambda: check_versions(root, args.version)),
                  ("hardening", lambda: check_hardening(root, files)),
                  ("glyphs", lambda: check_glyphs(root, display, texts, args.probe)),
                  ("window", lambda: check_window(root, display)),
                  ("remove and purge", lambda: check_remove_and_purge(root, deb_in_root))]
        for name, check in checks:
            try:
                check()
            except (Failure, OSError, subprocess.SubprocessError) as failure:
                faults.append("%s: %s" % (name, failure))
                log("FAILED %s: %s" % (name, failure))
    finally:
        window_output.stop(xvfb)
    if faults:
        print("clean-root: FAILED:\n  " + "\n  ".join(faults), flush=True)
        return 1
    log("all checks passed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--work")
    parser.add_argument("--inside", action="store_true")
    args = parser.parse_args()
    try:
        if args.inside:
            return inside(args)
        if os.geteuid() != 0:
            log("SKIP: making and entering the clean root needs root")
            return SKIP
        for tool in ("mmdebstrap", "chroot", "unshare", "Xvfb", "xdotool", "xwininfo", "xprop", "import",
                     "hardening-check"):
            if not shutil.which(tool):
                log("SKIP: no %s (scripts/install-deps.sh installs it)" % tool)
                return SKIP
        parent = os.path.dirname(os.path.abspath(args.cache))
        # A run that was killed leaves its root behind (its mounts ended with
        # its namespace): clear it before making a new one.
        for stale in glob.glob(os.path.join(parent, "vfu-clean-root.*")):
            shutil.rmtree(stale, ignore_errors=True)
        work = tempfile.mkdtemp(prefix="vfu-clean-root.", dir=parent)
        try:
            # A private mount namespace: every mount made for the root ends
            # with it, whatever happens.
            command = ["unshare", "--mount", "--propagation", "private", sys.executable, os.path.abspath(__file__),
                       "--inside", "--work", work]
            for name in ("deb", "version", "probe", "source", "cache"):
                command += ["--" + name, os.path.abspath(getattr(args, name)) if name != "version"
                            else args.version]
            return subprocess.run(command, cwd="/").returncode
        finally:
            shutil.rmtree(work, ignore_errors=True)
    except Failure as failure:
        print("clean-root: FAILED: %s" % failure, flush=True)
        return 1
    except subprocess.TimeoutExpired as timeout:
        print("clean-root: FAILED: %s took too long" % " ".join(timeout.cmd), flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
