#pragma once

// The program registers this type at run time (RegisterQmlTypes.cpp); this
// declaration only describes it, so that qmllint and the tooling know it.
#include <QtQml/qqml.h>

#include <SvCameraUpdateContext.h>

struct ContextType
{
    Q_GADGET
    QML_FOREIGN(SvCameraUpdateContext)
    QML_NAMED_ELEMENT(SvCameraUpdateContext)
    QML_SINGLETON
};
