#pragma once

#include "halvo_global.h"

class QObject;

// Between the framework's two libraries: the core marks singletons as owned
// by C++ through the window part, which links the script engine (the core
// does not).
namespace HSPrivate {

using OwnershipHandler = void (*)(QObject *object);
HALVO_EXPORT void setOwnershipHandler(OwnershipHandler handler);

} // namespace HSPrivate
