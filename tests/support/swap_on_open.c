/* Preloaded into a program under test: the second time the program opens
 * the file VFU_TEST_SWAP_PATH, the file VFU_TEST_SWAP_FROM is first renamed
 * over it. A program that reads a file once and works on those bytes never
 * sees the swap; one that opens it again for a later step reads the other
 * file there, which is the fault this makes visible at once. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

static int opens;

static void before_open(const char *path)
{
    const char *target = getenv("VFU_TEST_SWAP_PATH");
    if (!path || !target || strcmp(path, target) != 0)
        return;
    if (__atomic_add_fetch(&opens, 1, __ATOMIC_SEQ_CST) == 2) {
        const char *from = getenv("VFU_TEST_SWAP_FROM");
        if (from)
            rename(from, target);
    }
}

static mode_t mode_of(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

#define FORWARD_OPEN(name)                                                     \
    int name(const char *path, int flags, ...)                                 \
    {                                                                          \
        static int (*real)(const char *, int, ...);                            \
        va_list ap;                                                            \
        va_start(ap, flags);                                                   \
        const mode_t mode = mode_of(flags, ap);                                \
        va_end(ap);                                                            \
        if (!real)                                                             \
            real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #name);   \
        before_open(path);                                                     \
        return real(path, flags, mode);                                        \
    }

#define FORWARD_OPENAT(name)                                                       \
    int name(int dir, const char *path, int flags, ...)                            \
    {                                                                              \
        static int (*real)(int, const char *, int, ...);                           \
        va_list ap;                                                                \
        va_start(ap, flags);                                                       \
        const mode_t mode = mode_of(flags, ap);                                    \
        va_end(ap);                                                                \
        if (!real)                                                                 \
            real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, #name);  \
        before_open(path);                                                         \
        return real(dir, path, flags, mode);                                       \
    }

FORWARD_OPEN(open)
FORWARD_OPEN(open64)
FORWARD_OPENAT(openat)
FORWARD_OPENAT(openat64)
