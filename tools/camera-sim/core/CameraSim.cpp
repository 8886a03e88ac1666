/*
 * Keeps each simulated camera as a text file in a state folder and, while it is plugged in, shows
 * it to programs as a FIFO in the device folder plus a few sysfs files. A caller loads a Camera,
 * changes it, passes it to the functions that plug, re-enumerate or unplug it, and then saves it,
 * since those three update only the struct and the visible files. Nothing here takes the Lock by
 * itself, so a caller that shares the state folder with other processes has to hold one around the
 * whole load, change and save. A delayed return is stored as a due time and carried out when
 * applyDueReplugs() is next called.
 */
#include "CameraSim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace camsim {

namespace {

// A variable that is set but empty counts as unset.
std::string envOr(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

std::string statePath(int index)
{
    return stateDir() + "/camera" + std::to_string(index) + ".state";
}

// lstat() does not follow links, so even a dangling link counts as existing and its name is not
// handed out.
bool exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Creates every missing folder along the path. Empty parts are skipped: "/a//b" makes "/a" and
// then "/a/b". A part that exists already is no error, so repeated calls succeed.
bool mkdirs(const std::string &path)
{
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    if (!path.empty() && path[0] == '/')
        partial = "/";
    while (std::getline(parts, part, '/')) {
        if (part.empty())
            continue;
        partial += part;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        partial += "/";
    }
    return true;
}

bool writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return bool(out);
}

// Deletes a file or a whole folder; a missing path is not an error. Because of lstat() a symbolic
// link is itself removed and never followed, so deleting a class entry does not reach through its
// device link into the USB folder.
void removeTree(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *dir = ::opendir(path.c_str())) {
            while (dirent *entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    removeTree(path + "/" + name);
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// The whole text must be one decimal number within 32 bits, otherwise the fallback is returned:
// "8229" gives 8229, while "82x", an empty text or a number too large gives the fallback.
int toInt(const std::string &text, int fallback)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return fallback;
    return int(value);
}

// The USB device folder of camera `index` inside the fake sysfs tree.
std::string usbDevicePath(int index)
{
    // Ports count from 1, so camera 0 sits at "1-1" and camera 3 at "1-4".
    return "devices/platform/vfu-camera-sim/usb1/1-" + std::to_string(index + 1);
}

std::string nodeName(const std::string &node)
{
    const auto slash = node.rfind('/');
    return slash == std::string::npos ? node : node.substr(slash + 1);
}

} // namespace

// Empty when no simulator is set up: Lock then does nothing and loadAll() finds no cameras.
std::string stateDir() { return envOr("VFU_CAMERA_SIM_DIR", ""); }
std::string sysfsRoot() { return envOr("VFU_SYSFS_ROOT", "/sys"); }
std::string devDir() { return envOr("VFU_CAMERA_SIM_DEV_DIR", "/dev"); }

Lock::Lock()
{
    const std::string dir = stateDir();
    if (dir.empty())
        return;
    const std::string path = dir + "/lock";
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A lock file that may not be opened for writing, for example one made by another user, can
    // still be locked through a read-only descriptor.
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // Waits until the other holder lets go; a signal merely interrupts the wait, so it is
        // taken up again.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

Lock::~Lock()
{
    // Closing the descriptor releases the lock.
    if (fd >= 0)
        ::close(fd);
}

// One key=value pair per line, in the form load() reads back. A new field has to be added in both
// places, or it falls back to its default on the next load. Values are written without escaping,
// so they must not contain a line break.
std::string toText(const Camera &c)
{
    std::ostringstream out;
    out << "attached=" << (c.attached ? 1 : 0) << '\n'
        << "mode=" << (c.downloadMode ? "download" : "normal") << '\n'
        << "normal_vid=" << c.normalVid << '\n'
        << "normal_pid=" << c.normalPid << '\n'
        << "download_vid=" << c.downloadVid << '\n'
        << "download_pid=" << c.downloadPid << '\n'
        << "name=" << c.name << '\n'
        << "node=" << c.node << '\n'
        << "version=" << c.version << '\n'
        << "flash_ms=" << c.flashMs << '\n'
        << "progress_steps=" << c.progressSteps << '\n'
        << "callback_thread=" << c.callbackThread << '\n'
        << "reenumerate_ms=" << c.reenumerateMs << '\n'
        << "flash_type=" << c.flashType << '\n'
        << "fail_open=" << (c.failOpen ? 1 : 0) << '\n'
        << "fail_write_at=" << c.failWriteAt << '\n'
        << "unplug_at=" << c.unplugAt << '\n'
        << "reenumerating=" << (c.reenumerating ? 1 : 0) << '\n'
        << "replug_due_ms=" << c.replugDueMs << '\n'
        << "flash_count=" << c.flashCount << '\n'
        << "plug_count=" << c.plugCount << '\n'
        << "fault_drop_first=" << (c.faultDropFirst ? 1 : 0) << '\n';
    return out.str();
}

// Returns false, with c untouched, if the state file cannot be opened. Otherwise c starts from the
// defaults, so a missing key or an unreadable number keeps its default, and unknown keys are
// ignored.
bool load(int index, Camera &c)
{
    std::ifstream in(statePath(index));
    if (!in)
        return false;
    c = Camera();
    c.index = index;
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first equals sign, so a value may contain more of them: "name=a=b" gives
        // the name "a=b".
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "attached") c.attached = value == "1";
        else if (key == "mode") c.downloadMode = value == "download";
        else if (key == "normal_vid") c.normalVid = value;
        else if (key == "normal_pid") c.normalPid = value;
        else if (key == "download_vid") c.downloadVid = value;
        else if (key == "download_pid") c.downloadPid = value;
        else if (key == "name") c.name = value;
        else if (key == "node") c.node = value;
        else if (key == "version") c.version = toInt(value, c.version);
        else if (key == "flash_ms") c.flashMs = toInt(value, c.flashMs);
        else if (key == "progress_steps") c.progressSteps = toInt(value, c.progressSteps);
        else if (key == "callback_thread") c.callbackThread = value;
        else if (key == "reenumerate_ms") c.reenumerateMs = toInt(value, c.reenumerateMs);
        else if (key == "flash_type") c.flashType = toInt(value, c.flashType);
        else if (key == "fail_open") c.failOpen = value == "1";
        else if (key == "fail_write_at") c.failWriteAt = toInt(value, c.failWriteAt);
        else if (key == "unplug_at") c.unplugAt = toInt(value, c.unplugAt);
        else if (key == "reenumerating") c.reenumerating = value == "1";
        else if (key == "replug_due_ms") c.replugDueMs = std::strtoll(value.c_str(), nullptr, 10);
        else if (key == "flash_count") c.flashCount = toInt(value, c.flashCount);
        else if (key == "plug_count") c.plugCount = toInt(value, c.plugCount);
        else if (key == "fault_drop_first") c.faultDropFirst = value == "1";
    }
    return true;
}

// Returns the cameras in ascending order of index, whatever order the folder lists them in: the
// set sorts by number, so 10 comes after 2.
std::vector<Camera> loadAll()
{
    std::vector<Camera> cameras;
    std::set<int> indexes;
    if (DIR *dir = ::opendir(stateDir().c_str())) {
        while (dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const std::string prefix = "camera", suffix = ".state";
            // The suffix must end the name, which leaves out the temporary files of save(), such
            // as "camera0.state.tmp.123".
            if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0
                || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
            // At most three digits and nothing else, so std::stoi can neither throw nor overflow.
            if (digits.size() < 4 && digits.find_first_not_of("0123456789") == std::string::npos)
                indexes.insert(std::stoi(digits));
        }
        ::closedir(dir);
    }
    for (int index : indexes) {
        Camera c;
        if (load(index, c))
            cameras.push_back(c);
    }
    return cameras;
}

// Writes a temporary file and renames it over the old one, so a reader sees either the old state
// or the complete new one. The process id in the temporary name keeps two processes from writing
// to the same file.
bool save(const Camera &c, std::string *error)
{
    const std::string path = statePath(c.index);
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    if (!writeFile(temp, toText(c)) || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (error)
            *error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Only a FIFO counts: a real device or an ordinary file at the same path is not this camera's
// node.
bool nodePresent(const Camera &c)
{
    struct stat st;
    return !c.node.empty() && ::stat(c.node.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Makes the camera visible at a free node, with the ids of its current mode, so the mode must be
// set beforehand. Does nothing if it is already plugged in. The struct changes only on success,
// and the caller has to save it.
bool plugNode(Camera &c, std::string *error)
{
    if (c.attached && nodePresent(c))
        return true;
    // The lowest free node number, as the kernel hands them out; numbers of
    // other simulated cameras count as taken even while they re-enumerate.
    std::set<std::string> taken;
    for (const Camera &other : loadAll()) {
        if (other.index != c.index && !other.node.empty())
            taken.insert(other.node);
    }
    std::string node;
    // Tries video0 to video63. The check on the file system also passes over nodes that belong to
    // no simulated camera, such as real ones.
    for (int n = 0; n < 64 && node.empty(); ++n) {
        const std::string candidate = devDir() + "/video" + std::to_string(n);
        if (!taken.count(candidate) && !exists(candidate))
            node = candidate;
    }
    if (node.empty()) {
        if (error)
            *error = "no free video node in " + devDir();
        return false;
    }

    const std::string root = sysfsRoot();
    const std::string usb = root + "/" + usbDevicePath(c.index);
    const std::string iface = usb + "/1-" + std::to_string(c.index + 1) + ":1.0";
    const std::string classDir = root + "/class/video4linux/" + nodeName(node);
    // The sysfs entries are written before the node is made, so a program that reacts to the new
    // node can already read its ids and name.
    if (!mkdirs(iface) || !mkdirs(classDir)
        || !writeFile(usb + "/idVendor", c.vid() + "\n")
        || !writeFile(usb + "/idProduct", c.pid() + "\n")
        || !writeFile(usb + "/product", c.name + "\n")
        || !writeFile(classDir + "/name", c.name + "\n")) {
        if (error)
            *error = "cannot write the sysfs entries under " + root + ": " + std::strerror(errno);
        return false;
    }
    const std::string link = classDir + "/device";
    ::unlink(link.c_str());
    // Absolute where the root is: the sandbox lays class/video4linux over
    // /sys/class/video4linux, and a link read from there must still reach
    // this tree's device folder.
    const std::string interface = usbDevicePath(c.index) + "/1-" + std::to_string(c.index + 1) + ":1.0";
    // With a relative root the link climbs from class/video4linux/videoN three levels up to the
    // root and then goes down to the interface folder.
    const std::string target = (!root.empty() && root[0] == '/' ? root + "/" : "../../../") + interface;
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        if (error)
            *error = "cannot link " + link + ": " + std::strerror(errno);
        return false;
    }
    // A FIFO stands in for the character device: anybody may create it, and
    // the LD_PRELOAD shim answers the V4L2 queries on it.
    const mode_t mask = ::umask(0);
    // The umask is cleared so that the node really gets mode 0666 and other users can open it. It
    // applies to the whole process and is therefore restored at once.
    const int made = ::mkfifo(node.c_str(), 0666);
    ::umask(mask);
    if (made != 0) {
        if (error)
            *error = "cannot create " + node + ": " + std::strerror(errno);
        // Without a node the class entry would announce a video device that does not exist.
        removeTree(classDir);
        return false;
    }
    c.node = node;
    c.attached = true;
    // Goes up here and in reenumerateInPlace(), so two enumerations at the same node can be told
    // apart.
    c.plugCount += 1;
    return true;
}

// Gives a plugged camera a new enumeration without its node ever disappearing. The caller sets the
// new mode or version in c first and saves c afterwards; the node path and the attached flag stay
// the same.
bool reenumerateInPlace(Camera &c, std::string *error)
{
    if (!c.attached || !nodePresent(c)) {
        if (error)
            *error = "the camera is not plugged in";
        return false;
    }
    const std::string usb = sysfsRoot() + "/" + usbDevicePath(c.index);
    // The ids are rewritten before the node is replaced, so whoever notices the new node reads the
    // new ids.
    if (!writeFile(usb + "/idVendor", c.vid() + "\n") || !writeFile(usb + "/idProduct", c.pid() + "\n")) {
        if (error)
            *error = "cannot rewrite the sysfs entries under " + usb + ": " + std::strerror(errno);
        return false;
    }
    // A new node replaces the old one in one rename, so a watcher of the
    // device folder never sees the camera gone.
    const auto slash = c.node.rfind('/');
    // For "/dev/video0" this is "/dev/.video0.new". It has to be in the same folder, as a rename
    // replaces the old node in one step only within one file system.
    const std::string temp = c.node.substr(0, slash + 1) + "." + nodeName(c.node) + ".new";
    ::unlink(temp.c_str());
    const mode_t mask = ::umask(0);
    const int made = ::mkfifo(temp.c_str(), 0666);
    ::umask(mask);
    if (made != 0 || ::rename(temp.c_str(), c.node.c_str()) != 0) {
        if (error)
            *error = "cannot replace " + c.node + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    c.plugCount += 1;
    return true;
}

// Can be called again on a camera that is already unplugged. It leaves the re-enumeration flag and
// the due time alone, so a caller that wants the camera back later sets those itself.
void unplugNode(Camera &c)
{
    if (!c.node.empty()) {
        struct stat st;
        // Only a FIFO is deleted; anything else that has come to stand at this path is kept.
        if (::lstat(c.node.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            ::unlink(c.node.c_str());
        removeTree(sysfsRoot() + "/class/video4linux/" + nodeName(c.node));
    }
    removeTree(sysfsRoot() + "/" + usbDevicePath(c.index));
    c.node.clear();
    c.attached = false;
}

// This clock is not moved by changes to the system time and is common to all processes, so a due
// time stored by one can be checked by another. For example, 12 s and 345678901 ns give 12345.
int64_t monotonicMs()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Brings back every camera whose return time has come, and returns true if at least one was both
// plugged in and saved. There is no timer here: a camera returns only when this is called.
bool applyDueReplugs()
{
    bool any = false;
    const int64_t now = monotonicMs();
    for (Camera c : loadAll()) {
        // A due time of 0 means that none is set, so such a camera is left alone. With a due time
        // of 5100 it is passed over at 5000 and plugged in from 5100 on.
        if (!c.reenumerating || c.replugDueMs <= 0 || now < c.replugDueMs)
            continue;
        c.reenumerating = false;
        c.replugDueMs = 0;
        // If plugging fails, nothing is saved; the file still holds the due time, and the next
        // call tries again.
        if (plugNode(c) && save(c))
            any = true;
    }
    return any;
}

} // namespace camsim
