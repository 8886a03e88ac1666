#pragma once

// At run time SvCameraLibrary is a JavaScript object that its provider
// (RegisterQmlTypes.cpp) builds with this one property; this class states
// that shape for qmllint and the tooling. It is never compiled into a program.
#include <QObject>
#include <QtQml/qqml.h>

class CameraLibraryType : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SvCameraLibrary)
    QML_SINGLETON
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)

public:
    bool isAvailable() const;
};
