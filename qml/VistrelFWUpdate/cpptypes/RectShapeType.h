#pragma once

// The program registers this type at run time (RegisterQmlTypes.cpp); this
// declaration only describes it, so that qmllint and the tooling know it.
#include <QtQml/qqml.h>

#include <HalvoRectShape.h>

struct RectShapeType
{
    Q_GADGET
    QML_FOREIGN(HalvoRectShape)
    QML_NAMED_ELEMENT(VFURectShape)
};
