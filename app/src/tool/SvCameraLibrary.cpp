/*
 * Hands out the process-wide camera library, preferring a replacement over the vendor's.
 */
#include "SvCameraLibrary.h"

#include <atomic>

namespace {

std::atomic<SvCameraLibrary *> replacement{nullptr};

} // namespace

SvCameraLibrary::~SvCameraLibrary() = default;

bool SvCameraLibrary::isAvailable() const
{
    return true;
}

SvCameraLibrary *SvCameraLibrary::instance()
{
    // Pairs with the release store in setInstance(): whoever sees the pointer sees the object's
    // construction.
    SvCameraLibrary *library = replacement.load(std::memory_order_acquire);
    return library ? library : vendor();
}

void SvCameraLibrary::setInstance(SvCameraLibrary *library)
{
    replacement.store(library, std::memory_order_release);
}
