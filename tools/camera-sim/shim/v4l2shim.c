/* LD_PRELOAD shim that makes the simulated camera's FIFO nodes look like
 * V4L2 capture devices to the enumeration that Qt's FFmpeg backend runs:
 * open() of the node, then VIDIOC_QUERYCAP, VIDIOC_ENUM_FMT,
 * VIDIOC_ENUM_FRAMESIZES and VIDIOC_ENUM_FRAMEINTERVALS. Everything else,
 * and every other file, goes to the C library unchanged.
 *
 * A node is simulated when it is a FIFO named <dev>/videoN; its card name
 * comes from <sysfs>/class/video4linux/videoN/name, as on a real system. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/videodev2.h>

/* Keeps the wrappers visible even when the library is built with hidden symbols; the dynamic
   linker can put only exported functions in front of the C library's. */
#define SHIM_EXPORT __attribute__((visibility("default")))

/* The result points into the environment or at a literal, so callers must not free or change it. */
static const char *env_or(const char *name, const char *fallback)
{
    const char *value = getenv(name);
    return value && *value ? value : fallback;
}

/* The "videoN" part of a simulated node's path, or NULL. */
static const char *sim_node_name(const char *path)
{
    const char *dev = env_or("VFU_CAMERA_SIM_DEV_DIR", "/dev");
    const size_t len = strlen(dev);
    /* The slash after the prefix matters: with "/dev" as the folder, "/devices/video0" shares the
       first four characters but is not below it. */
    if (!path || strncmp(path, dev, len) != 0 || path[len] != '/')
        return NULL;
    const char *name = path + len + 1;
    /* Only direct children count, so "/dev/video0" gives "video0", while "/dev/video/x" is
       refused. The result points into the caller's path and lives as long as that does. */
    if (strncmp(name, "video", 5) != 0 || strchr(name, '/'))
        return NULL;
    return name;
}

/* The name is checked before stat, so opening an unrelated file costs a string comparison and no
   extra system call. */
static int is_sim_path(const char *path)
{
    struct stat st;
    return sim_node_name(path) && stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

/* Fills `path` with the node an open descriptor refers to; 1 if simulated. */
static int sim_fd_path(int fd, char *path, size_t size)
{
    struct stat st;
    /* Regular files, sockets and real devices leave here. Ordinary pipes are FIFOs too and get
       further, but their link text, such as "pipe:[123]", does not start with the device folder. */
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return 0;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    /* readlink does not terminate its result, so one byte is kept back for the zero added below. */
    const ssize_t n = readlink(link, path, size - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    return sim_node_name(path) != NULL;
}

/* The node must already have passed sim_node_name, since its result goes straight into the path. */
static void card_name(const char *node, char *out, size_t size)
{
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/class/video4linux/%s/name",
             env_or("VFU_SYSFS_ROOT", "/sys"), sim_node_name(node));
    /* The default goes in first: it stays when the name file is missing, and also when it is
       empty, because fgets then leaves the buffer alone. */
    snprintf(out, size, "%s", "Simulated Camera");
    FILE *f = fopen(path, "re");
    if (!f)
        return;
    /* fgets reads at most size - 1 characters, so a long name is cut to fit, and the newline at
       the end of the file's line is removed. */
    if (fgets(out, (int)size, f))
        out[strcspn(out, "\n")] = '\0';
    fclose(f);
}

/* Two formats, two sizes each, two frame rates each: enough for Qt to list
 * the camera with formats that a viewfinder could pick. */
static const __u32 formats[] = { V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG };
/* Runs parallel to formats: the same index must mean the same format in both arrays. */
static const char *const format_names[] = { "YUYV 4:2:2", "Motion-JPEG" };
/* Width and height in pixels; both formats offer the same sizes. */
static const __u32 sizes[][2] = { { 640, 480 }, { 1280, 720 } };
/* Frames per second, reported below as the denominators of 1/30 and 1/15 second. */
static const __u32 rates[] = { 30, 15 };
/* Works on real arrays only; given a pointer it would yield a wrong count. */
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

static int known_format(__u32 fourcc)
{
    for (size_t i = 0; i < COUNT(formats); ++i)
        if (formats[i] == fourcc)
            return 1;
    return 0;
}

/* Reports an error the way a C library call does, with errno set and -1 returned, so a case can
   fail in one statement. */
static int fail(int error)
{
    errno = error;
    return -1;
}

/* Answers from the tables above and keeps no state between calls: the caller's structure holds the
   index it asks for. A caller counts up from 0 until EINVAL ends the list, so formats 0 and 1 are
   described and 2 is refused. The request code decides which structure arg points to. */
static int sim_ioctl(const char *node, unsigned long request, void *arg)
{
    switch (request) {
    case VIDIOC_QUERYCAP: {
        struct v4l2_capability *cap = arg;
        memset(cap, 0, sizeof *cap);
        snprintf((char *)cap->driver, sizeof cap->driver, "uvcvideo");
        card_name(node, (char *)cap->card, sizeof cap->card);
        snprintf((char *)cap->bus_info, sizeof cap->bus_info, "usb-vfu-camera-sim-%s", sim_node_name(node));
        cap->version = 0x060100;
        /* device_caps describes this node. The V4L2_CAP_DEVICE_CAPS bit in capabilities tells the
           caller that the field is filled in; without it the field would be ignored. */
        cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        struct v4l2_fmtdesc *desc = arg;
        if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= COUNT(formats))
            return fail(EINVAL);
        /* Both inputs are saved because the memset below wipes the structure that carries them. */
        const __u32 index = desc->index, type = desc->type;
        memset(desc, 0, sizeof *desc);
        desc->index = index;
        desc->type = type;
        desc->pixelformat = formats[index];
        desc->flags = formats[index] == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
        snprintf((char *)desc->description, sizeof desc->description, "%s", format_names[index]);
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        struct v4l2_frmsizeenum *size = arg;
        /* The index is unsigned, so one upper bound is enough: 0 gives 640x480, 1 gives 1280x720,
           and 2 ends the list. */
        if (!known_format(size->pixel_format) || size->index >= COUNT(sizes))
            return fail(EINVAL);
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete.width = sizes[size->index][0];
        size->discrete.height = sizes[size->index][1];
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        struct v4l2_frmivalenum *interval = arg;
        int size_ok = 0;
        /* Width and height must match as a pair: 640x480 is accepted, but 640x720 is not, although
           both numbers occur in the table. */
        for (size_t i = 0; i < COUNT(sizes); ++i)
            size_ok |= sizes[i][0] == interval->width && sizes[i][1] == interval->height;
        if (!known_format(interval->pixel_format) || !size_ok || interval->index >= COUNT(rates))
            return fail(EINVAL);
        /* V4L2 states the time per frame and not the rate, so 30 frames per second becomes 1/30. */
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete.numerator = 1;
        interval->discrete.denominator = rates[interval->index];
        return 0;
    }
    default:
        /* Streaming and controls are not simulated. */
        return fail(ENOTTY);
    }
}

/* Takes the place of the C library's ioctl. Only requests of type 'V', the V4L2 group, cost a look
   at the descriptor; they are answered here when it belongs to a simulated node. Everything else
   is passed on with its argument unchanged. */
SHIM_EXPORT int ioctl(int fd, unsigned long request, ...)
{
    static int (*real_ioctl)(int, unsigned long, ...);
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (_IOC_TYPE(request) == 'V') {
        char node[PATH_MAX];
        if (sim_fd_path(fd, node, sizeof node))
            return sim_ioctl(node, request, arg);
    }
    /* RTLD_NEXT finds the definition after this library; calling ioctl by name would come straight
       back here. The result is cached in the static pointer. It is stored through a void **
       because ISO C has no conversion from an object pointer to a function pointer. */
    if (!real_ioctl)
        *(void **)&real_ioctl = dlsym(RTLD_NEXT, "ioctl");
    return real_ioctl(fd, request, arg);
}

/* A FIFO opened for reading waits for a writer; a simulated node must open
 * at once, as a device does. */
static int sim_flags(const char *path, int flags)
{
    /* O_NONBLOCK lets a read-only open of a FIFO return without a writer. The flag stays set on
       the descriptor the caller gets. */
    return is_sim_path(path) ? flags | O_NONBLOCK : flags;
}

/* The mode argument exists only for these flags, and reading it otherwise would fetch garbage.
   __O_TMPFILE has several bits and shares one with O_DIRECTORY, so all of them must match; a plain
   O_DIRECTORY open must not count. */
#define NEEDS_MODE(flags) (((flags) & O_CREAT) || ((flags) & __O_TMPFILE) == __O_TMPFILE)

/* Defines one wrapper per symbol, and #name makes each look up the real function of its own name.
   When the caller passed no mode, 0 is handed on and has no effect. */
#define OPEN_WRAPPER(name)                                                     \
    SHIM_EXPORT int name(const char *path, int flags, ...)                     \
    {                                                                          \
        static int (*real)(const char *, int, ...);                           \
        mode_t mode = 0;                                                       \
        if (NEEDS_MODE(flags)) {                                               \
            va_list ap;                                                        \
            va_start(ap, flags);                                               \
            mode = va_arg(ap, mode_t);                                         \
            va_end(ap);                                                        \
        }                                                                      \
        if (!real)                                                             \
            *(void **)&real = dlsym(RTLD_NEXT, #name);                         \
        return real(path, sim_flags(path, flags), mode);                       \
    }

/* Programs built for large files call the 64 names, so both spellings need a wrapper. */
OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

#define OPENAT_WRAPPER(name)                                                   \
    SHIM_EXPORT int name(int dirfd, const char *path, int flags, ...)          \
    {                                                                          \
        static int (*real)(int, const char *, int, ...);                      \
        mode_t mode = 0;                                                       \
        if (NEEDS_MODE(flags)) {                                               \
            va_list ap;                                                        \
            va_start(ap, flags);                                               \
            mode = va_arg(ap, mode_t);                                         \
            va_end(ap);                                                        \
        }                                                                      \
        if (!real)                                                             \
            *(void **)&real = dlsym(RTLD_NEXT, #name);                         \
        if (path[0] == '/')                                                    \
            flags = sim_flags(path, flags);                                    \
        return real(dirfd, path, flags, mode);                                 \
    }

OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)

/* The fortified variants that _FORTIFY_SOURCE builds call. */
SHIM_EXPORT int __open_2(const char *path, int flags)
{
    /* This variant has no mode argument. Forwarding to the function of the same name, not to open,
       keeps the C library's check of the flags. */
    static int (*real)(const char *, int);
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "__open_2");
    return real(path, sim_flags(path, flags));
}

SHIM_EXPORT int __open64_2(const char *path, int flags)
{
    static int (*real)(const char *, int);
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "__open64_2");
    return real(path, sim_flags(path, flags));
}

/* close() passes through here as well. A ThreadSanitizer build counts the
 * descriptors that the opens above hand out; it ignores calls made inside
 * the system's (uninstrumented) Qt, so a descriptor that Qt opened through
 * this shim and closed itself would stay open in its books, and the next
 * file that reuses the number on another thread would look like a race.
 * Closed from here, every close is seen. */
SHIM_EXPORT int close(int fd)
{
    static int (*real)(int);
    static __thread int resolving;
    if (!real) {
        if (resolving) /* dlsym() closing something on its way */
            return (int)syscall(SYS_close, fd);
        resolving = 1;
        *(void **)&real = dlsym(RTLD_NEXT, "close");
        resolving = 0;
        if (!real)
            return (int)syscall(SYS_close, fd);
    }
    return real(fd);
}
