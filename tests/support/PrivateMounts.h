#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// Root only: a mount namespace of this thread's own, so a test can put a
// small or read-only file system over a folder without touching the host.
// Only the calling (main) thread sees those mounts.
inline bool enterPrivateMounts()
{
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
        return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}
