// vfu-camera-sim: plugs, unplugs and configures the simulated camera of a
// sandbox made by vfu-sim-run. Outside a sandbox it enters the namespace of
// the one named by --sandbox (a state folder or a process id), of
// VFU_CAMERA_SIM_SANDBOX, or of the latest sandbox started by this user.
#include "CameraSim.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Parses global options, then one command, and applies it to the state file of a single camera as
// a locked read-modify-write. A run outside the sandbox's mount namespace changes nothing itself:
// it works out which sandbox is meant and replaces itself with the same command line inside it,
// where main() starts over and gets past that test. Inside, the order is lock, overdue replugs,
// load, command, save. Plug, unplug and reenumerate also change the device node, and they save and
// report for themselves; fail, clear and set only edit fields and share the save at the end.
const char *const usage =
    "usage: vfu-camera-sim [--sandbox DIR|PID] [--camera K] "
    "plug [--download-mode] [--version N] [--ids VID:PID] [--name TEXT] | unplug | status "
    "| reenumerate [--download-mode] [--version N] "
    "| fail open|write AT% [--drop-first]|unplug AT% | clear | set KEY VALUE";

// Prints the message and hands the exit code back; it does not end the process, so callers must
// return its result. Returning from main() this way also lets the Lock destructor run. The default
// code is 1; most command-line syntax errors pass 2.
int die(const std::string &message, int code = 1)
{
    std::cerr << "vfu-camera-sim: " << message << '\n';
    return code;
}

// A missing, unreadable or empty file gives an empty string, which callers treat as "not there".
std::string readLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The link's text identifies the namespace, so two processes share one exactly when their texts
// are equal. The result is empty when the process is gone or may not be inspected; compare only
// after ruling that out, since two empty results would match.
std::string mountNamespace(const std::string &pid)
{
    char buffer[256];
    const std::string link = "/proc/" + pid + "/ns/mnt";
    // readlink() adds no terminator, so one byte is kept back for it.
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    buffer[n] = '\0';
    return buffer;
}

// Accepts a decimal number from min to max and leaves `value` untouched on failure, so callers can
// pass a camera field directly.
bool parseInt(const std::string &text, int min, int max, int &value)
{
    char *end = nullptr;
    // strtol() reports overflow only through errno and never clears it, so a stale value would
    // reject a good number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test because strtol() returns 0 for it with `end` at the
    // terminator. The `*end` test rejects trailing characters, as in "12x".
    if (text.empty() || errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    value = int(v);
    return true;
}

// "40%" or "40" as a percentage.
bool parsePercent(std::string text, int &value)
{
    // Only one sign is removed: "40%" gives 40, while "40%%" leaves "40%" and "%" leaves nothing,
    // and parseInt() rejects both.
    if (!text.empty() && text.back() == '%')
        text.pop_back();
    return parseInt(text, 0, 100, value);
}

// Upper-case digits are refused, not converted.
bool isHexId(const std::string &id)
{
    return id.size() == 4 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The first non-empty choice wins: XDG_RUNTIME_DIR, then TMPDIR, then /tmp. With neither variable
// set, user id 1000 gets /tmp/vfu-camera-sim-1000.last. The file's first line is used like a
// --sandbox value.
std::string sandboxRecord()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    const char *tmp = std::getenv("TMPDIR");
    const std::string base = runtime && *runtime ? runtime : tmp && *tmp ? tmp : "/tmp";
    return base + "/vfu-camera-sim-" + std::to_string(::getuid()) + ".last";
}

// Runs this command again inside the sandbox's mount namespace.
int enterSandbox(std::string target, char **argv, int first)
{
    std::string dir, pid;
    // Digits alone mean a process id, so a state folder named "123" has to be given as "./123".
    if (!target.empty() && target.find_first_not_of("0123456789") == std::string::npos) {
        pid = target;
        std::ifstream environ("/proc/" + pid + "/environ", std::ios::binary);
        std::string entry;
        // Entries in environ are separated by NUL bytes, not newlines.
        while (std::getline(environ, entry, '\0')) {
            if (entry.rfind("VFU_CAMERA_SIM_DIR=", 0) == 0)
                dir = entry.substr(std::strlen("VFU_CAMERA_SIM_DIR="));
        }
        if (dir.empty())
            return die("process " + pid + " is not a camera sandbox (or not readable: try as root)");
    } else {
        dir = target;
        pid = readLine(dir + "/sandbox.pid");
        if (pid.empty())
            return die(dir + " is not a camera sandbox state folder (no sandbox.pid)");
    }
    const std::string ns = mountNamespace(pid);
    // Process ids are reused, so a live process is not proof enough: its namespace must also be
    // the one recorded in the state folder. Otherwise the command could enter an unrelated
    // process's namespace.
    if (ns.empty() || ns != readLine(dir + "/mntns"))
        return die("the sandbox of " + dir + " is no longer running");

    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return die("cannot find my own executable");
    self[n] = '\0';
    // The fake sysfs tree is a sibling of the state folder: "/tmp/x/state" gives "/tmp/x/sysfs",
    // and a bare "state" gives "./sysfs".
    std::string sysfs = dir;
    const auto slash = sysfs.rfind('/');
    sysfs = (slash == std::string::npos ? std::string(".") : sysfs.substr(0, slash)) + "/sysfs";

    std::vector<std::string> args;
    // Joining another mount namespace needs privileges, so an ordinary user goes through sudo.
    if (::geteuid() != 0)
        args.push_back("sudo");
    for (const char *a : {"nsenter", "-t"})
        args.push_back(a);
    args.push_back(pid);
    args.push_back("-m");
    args.push_back("--");
    // The variables travel as arguments of env because sudo normally resets the environment. The
    // inner run needs VFU_CAMERA_SIM_DIR to recognise that it is inside.
    args.push_back("env");
    args.push_back("VFU_CAMERA_SIM_DIR=" + dir);
    args.push_back("VFU_SYSFS_ROOT=" + sysfs);
    args.push_back(self);
    // Everything from `first` on is forwarded, up to the null pointer that ends argv. A forwarded
    // --sandbox does no harm, because a run that is already inside ignores it.
    for (int i = first; argv[i]; ++i)
        args.push_back(argv[i]);
    // These pointers refer to the strings in `args`, which must not change from here until
    // execvp().
    std::vector<char *> raw;
    for (std::string &a : args)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    // Reached only when execvp() failed, as success replaces this process.
    return die(std::string("cannot run ") + raw[0] + ": " + std::strerror(errno));
}

// For the write and unplug faults -1 means off, so 0 is a real setting and prints as "fails at 0%"
// or "at 0%".
void printStatus(const camsim::Camera &c)
{
    std::cout << "camera " << c.index << ": "
              << (c.attached ? "plugged in at " + c.node : std::string(c.reenumerating ? "re-enumerating" : "unplugged"))
              << ", " << (c.downloadMode ? "download mode" : "normal mode") << " (" << c.vid() << ":" << c.pid() << ")"
              << ", version " << c.version << ", name \"" << c.name << "\"\n"
              << "  flash " << c.flashMs << " ms in " << c.progressSteps << " steps, callbacks on the "
              << c.callbackThread << " thread, re-enumeration " << c.reenumerateMs << " ms, "
              << c.flashCount << " downloads done\n"
              << "  faults: open " << (c.failOpen ? "fails" : "ok") << ", write "
              << (c.failWriteAt >= 0 ? "fails at " + std::to_string(c.failWriteAt) + "%" : std::string("ok"))
              << ", unplug "
              << (c.unplugAt >= 0 ? "at " + std::to_string(c.unplugAt) + "%" : std::string("never")) << '\n';
}

} // namespace

int main(int argc, char **argv)
{
    std::string sandbox;
    int cameraIndex = 0;
    int i = 1;
    // Global options end at the first argument without a leading dash, which becomes the command;
    // later options belong to that command. An option whose value is missing falls through to the
    // "unknown option" error.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string opt = argv[i];
        if (opt == "-h" || opt == "--help") {
            std::cout << usage << '\n';
            return 0;
        } else if (opt == "--sandbox" && i + 1 < argc) {
            sandbox = argv[++i];
        } else if (opt == "--camera" && i + 1 < argc) {
            if (!parseInt(argv[++i], 0, 15, cameraIndex))
                return die("--camera takes a number from 0 to 15");
        } else {
            return die("unknown option " + opt + "\n" + usage, 2);
        }
    }
    if (i >= argc)
        return die(usage, 2);

    // Where is the sandbox? Ours if we are inside it, else the one named.
    const std::string stateDir = camsim::stateDir();
    // Having the variable set is not enough, since it may be inherited or exported outside; this
    // process must also be in the namespace that the folder records.
    const bool inside = !stateDir.empty()
        && readLine(stateDir + "/mntns") == mountNamespace("self");
    if (!inside) {
        // Order of choice: --sandbox, VFU_CAMERA_SIM_SANDBOX, the state folder from the
        // environment, then the user's latest sandbox.
        if (sandbox.empty() && std::getenv("VFU_CAMERA_SIM_SANDBOX"))
            sandbox = std::getenv("VFU_CAMERA_SIM_SANDBOX");
        if (sandbox.empty() && !stateDir.empty())
            sandbox = stateDir;
        if (sandbox.empty())
            sandbox = readLine(sandboxRecord());
        if (sandbox.empty())
            return die("no camera sandbox: run the program under vfu-sim-run, or name one with --sandbox DIR|PID");
        // Re-run with the global options, inside the namespace.
        return enterSandbox(sandbox, argv, 1);
    }

    const std::string command = argv[i++];
    std::vector<std::string> rest(argv + i, argv + argc);

    // Held until main() returns, so no other process that takes the lock can change the state
    // between the load and the save.
    camsim::Lock lock;
    if (!lock.ok())
        return die("cannot lock the state folder " + stateDir);
    // A camera reset by a process that was killed before it came back.
    camsim::applyDueReplugs();
    camsim::Camera camera;
    // This must follow the replugs above, or the command would work on, and save, a state from
    // before them.
    const bool known = camsim::load(cameraIndex, camera);
    camera.index = cameraIndex;
    std::string error;

    // Handled before the `known` test because it lists every camera, whatever --camera says, and
    // an empty folder is no error.
    if (command == "status") {
        if (!rest.empty())
            return die("status takes no arguments");
        const auto all = camsim::loadAll();
        if (all.empty())
            std::cout << "no camera has been plugged in yet\n";
        for (const auto &c : all)
            printStatus(c);
        return 0;
    }
    // Also precedes the `known` test, as this is the command that creates a camera's state file. A
    // bad argument returns before anything is plugged or saved.
    if (command == "plug") {
        if (known && camera.attached)
            return die("camera " + std::to_string(cameraIndex) + " is already plugged in at " + camera.node + " (unplug it first)");
        // A plug is a fresh enumeration: make and name as given (else ours),
        // while the firmware version and the flash settings stay.
        const camsim::Camera defaults;
        // Ids and name from an earlier plug therefore do not carry over when the options are left
        // out.
        camera.normalVid = defaults.normalVid;
        camera.normalPid = defaults.normalPid;
        camera.name = defaults.name;
        bool download = false;
        for (size_t k = 0; k < rest.size(); ++k) {
            const std::string &a = rest[k];
            const bool hasValue = k + 1 < rest.size();
            if (a == "--download-mode") {
                download = true;
            } else if (a == "--version" && hasValue) {
                if (!parseInt(rest[++k], 0, INT_MAX, camera.version))
                    return die("--version takes a non-negative whole number, e.g. 8231");
            } else if (a == "--ids" && hasValue) {
                const std::string ids = rest[++k];
                const auto colon = ids.find(':');
                // Both halves must be exactly four digits: "046d:0825" passes, "46d:0825" does
                // not.
                if (colon == std::string::npos || !isHexId(ids.substr(0, colon)) || !isHexId(ids.substr(colon + 1)))
                    return die("--ids takes VID:PID, four lower-case hexadecimal digits each, e.g. 046d:0825");
                camera.normalVid = ids.substr(0, colon);
                camera.normalPid = ids.substr(colon + 1);
            } else if (a == "--name" && hasValue) {
                camera.name = rest[++k];
                // The length counts bytes; 31 plus a terminator just fills the 32-byte card name
                // of V4L2. A newline would break the state file's key=value lines.
                if (camera.name.empty() || camera.name.find('\n') != std::string::npos || camera.name.size() > 31)
                    return die("--name takes one line of 1 to 31 characters");
            } else {
                return die("plug: unknown argument " + a + "\n" + usage, 2);
            }
        }
        camera.downloadMode = download;
        // Plugging by hand replaces a re-enumeration that was still pending.
        camera.reenumerating = false;
        // Must come before the save, since it marks the camera attached and that has to reach the
        // state file.
        if (!camsim::plugNode(camera, &error))
            return die(error);
        if (!camsim::save(camera, &error))
            return die(error);
        std::cout << "camera " << cameraIndex << " plugged in at " << camera.node << " (" << camera.vid() << ":"
                  << camera.pid() << ")\n";
        return 0;
    }
    if (!known)
        return die("camera " + std::to_string(cameraIndex) + " has never been plugged in (use plug)");
    if (command == "unplug") {
        if (!rest.empty())
            return die("unplug takes no arguments");
        // A camera waiting to re-enumerate is detached but can still be unplugged, which stops it
        // from coming back.
        if (!camera.attached && !camera.reenumerating)
            return die("camera " + std::to_string(cameraIndex) + " is not plugged in");
        camsim::unplugNode(camera);
        camera.reenumerating = false;   // a pending re-enumeration is cancelled
        if (!camsim::save(camera, &error))
            return die(error);
        std::cout << "camera " << cameraIndex << " unplugged\n";
        return 0;
    }
    if (command == "reenumerate") {
        // One step: the camera is back at the same node in normal mode (or
        // download mode), with the version given or its own.
        if (!camera.attached)
            return die("camera " + std::to_string(cameraIndex) + " is not plugged in");
        bool download = false;
        for (size_t k = 0; k < rest.size(); ++k) {
            if (rest[k] == "--download-mode") {
                download = true;
            } else if (rest[k] == "--version" && k + 1 < rest.size()) {
                if (!parseInt(rest[++k], 0, INT_MAX, camera.version))
                    return die("--version takes a non-negative whole number, e.g. 8231");
            } else {
                return die("reenumerate: unknown argument " + rest[k] + "\n" + usage, 2);
            }
        }
        // Without --download-mode the camera returns in normal mode, even if it was in download
        // mode before. Mode and version must be set before the call below, which publishes them.
        camera.downloadMode = download;
        camera.reenumerating = false;
        if (!camsim::reenumerateInPlace(camera, &error) || !camsim::save(camera, &error))
            return die(error);
        std::cout << "camera " << cameraIndex << " re-enumerated at " << camera.node << " (" << camera.vid() << ":"
                  << camera.pid() << "), version " << camera.version << '\n';
        return 0;
    }
    // Faults add up: setting one leaves the others armed until "clear". An AT that is no
    // percentage matches no branch and ends in the usage error.
    if (command == "fail") {
        int at = 0;
        if (rest.size() == 1 && rest[0] == "open") {
            camera.failOpen = true;
        } else if ((rest.size() == 2 || (rest.size() == 3 && rest[2] == "--drop-first")) && rest[0] == "write"
                   && parsePercent(rest[1], at)) {
            // By default the library reports the failure before the camera
            // drops to download mode; --drop-first gives the other order.
            camera.failWriteAt = at;
            // Assigned each time, so repeating "fail write 40%" without the option restores the
            // default order.
            camera.faultDropFirst = rest.size() == 3;
        } else if (rest.size() == 2 && rest[0] == "unplug" && parsePercent(rest[1], at)) {
            camera.unplugAt = at;
        } else {
            return die("fail takes: open | write AT% [--drop-first] | unplug AT% (AT from 0 to 100)", 2);
        }
    } else if (command == "clear") {
        if (!rest.empty())
            return die("clear takes no arguments");
        // Only the faults are reset; version, timing and the plugged-in state stay.
        camera.failOpen = false;
        camera.failWriteAt = -1;
        camera.faultDropFirst = false;
        camera.unplugAt = -1;
    } else if (command == "set") {
        if (rest.size() != 2)
            return die("set takes KEY VALUE; keys: version, flash_ms, progress_steps, callback_thread, reenumerate_ms, flash_type", 2);
        const std::string &key = rest[0], &value = rest[1];
        bool ok = true;
        // parseInt() writes straight into the camera field; a rejected value leaves it alone, and
        // the error return below skips the save.
        if (key == "version") ok = parseInt(value, 0, INT_MAX, camera.version);
        else if (key == "flash_ms") ok = parseInt(value, 0, 600000, camera.flashMs);
        else if (key == "progress_steps") ok = parseInt(value, 1, 10000000, camera.progressSteps);
        else if (key == "reenumerate_ms") ok = parseInt(value, 0, 60000, camera.reenumerateMs);
        else if (key == "flash_type") ok = parseInt(value, 0, 255, camera.flashType);
        else if (key == "callback_thread") {
            ok = value == "caller" || value == "library";
            if (ok)
                camera.callbackThread = value;
        } else {
            return die("set: unknown key " + key + "; keys: version, flash_ms, progress_steps, callback_thread, reenumerate_ms, flash_type", 2);
        }
        if (!ok)
            return die("set: bad value " + value + " for " + key);
    } else {
        return die("unknown command " + command + "\n" + usage, 2);
    }
    // Reached by fail, clear and set only; every other command has returned by now.
    if (!camsim::save(camera, &error))
        return die(error);
    printStatus(camera);
    return 0;
}
