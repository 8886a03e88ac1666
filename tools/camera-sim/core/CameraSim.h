// State and hot-plug of the simulated camera, shared by the stand-in vendor
// library and the control command. No Qt: the library must not pull it in.
//
// The state folder (VFU_CAMERA_SIM_DIR) holds one "cameraK.state" file per
// simulated camera (key=value lines, replaced atomically) and a "lock" file
// that serialises read-modify-write cycles between processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

struct Camera
{
    int index = 0;                     // K of cameraK.state
    bool attached = false;
    bool downloadMode = false;
    std::string normalVid = "7e51";
    std::string normalPid = "b000";
    std::string downloadVid = "1bcf";
    std::string downloadPid = "0b12";
    std::string name = "Vistrel Camera";
    std::string node;                  // "/dev/videoN" while attached
    int32_t version = 8231;
    int flashMs = 1500;                // duration of one download
    int progressSteps = 100;           // progress callbacks per download
    std::string callbackThread = "caller"; // "caller" or "library"
    int reenumerateMs = 300;           // gap between node gone and node back
    int flashType = 1;
    bool failOpen = false;
    int failWriteAt = -1;              // percent, -1: off
    int unplugAt = -1;                 // percent, -1: off
    bool reenumerating = false;        // a re-enumeration is pending
    int64_t replugDueMs = 0;           // when it is due (monotonicMs), 0: none
    int flashCount = 0;                // successful downloads so far
    int plugCount = 0;                 // enumerations so far; a handle holds one
    bool faultDropFirst = false;       // a failed write drops the camera before it returns

    std::string vid() const { return downloadMode ? downloadVid : normalVid; }
    std::string pid() const { return downloadMode ? downloadPid : normalPid; }
};

// Folders, from the environment. stateDir() is empty outside a sandbox.
std::string stateDir();
std::string sysfsRoot();   // VFU_SYSFS_ROOT or "/sys"
std::string devDir();      // VFU_CAMERA_SIM_DEV_DIR or "/dev"

// Holds the state folder's lock for its lifetime (flock, exclusive).
class Lock
{
public:
    Lock();
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    bool ok() const { return fd >= 0; }

private:
    int fd = -1;
};

// Reads every camera of the state folder, in index order.
std::vector<Camera> loadAll();
// Reads camera `index`; false when it has no state file.
bool load(int index, Camera &camera);
// Writes the camera's state file atomically (temporary file + rename).
bool save(const Camera &camera, std::string *error = nullptr);

// Creates the fake sysfs entries and then the node, and marks the camera
// attached. The sysfs entries exist before the node appears, so a scan that
// the node triggers already finds its ids.
bool plugNode(Camera &camera, std::string *error = nullptr);
// Removes the node and then its sysfs entries, and marks the camera detached.
void unplugNode(Camera &camera);
// In one step the camera is back at its node in the mode it now has (ids,
// version as set in `camera`): the sysfs entries are rewritten and the node
// is replaced by a new one. A handle opened before no longer reaches it.
bool reenumerateInPlace(Camera &camera, std::string *error = nullptr);
// True when the camera's node is present.
bool nodePresent(const Camera &camera);

std::string toText(const Camera &camera);   // the state file's content

// The system-wide monotonic clock in milliseconds: the same in every process.
int64_t monotonicMs();
// Plugs back every camera whose pending re-enumeration is due, so a camera
// reset by a process that died meanwhile still comes back. The caller holds
// the state folder's Lock. True when one came back.
bool applyDueReplugs();

} // namespace camsim
