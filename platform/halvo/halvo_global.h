/*
 * Exports the library's classes while it is built, imports them elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(HALVO_BUILD_LIBRARY)
#  define HALVO_EXPORT Q_DECL_EXPORT
#else
#  define HALVO_EXPORT Q_DECL_IMPORT
#endif
