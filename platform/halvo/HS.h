#pragma once

#include "halvo_global.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <functional>

class QObject;

// Small helpers shared by the framework and the program.
class HALVO_EXPORT HS
{
public:
    // The whole content of a file or resource (":/…"); empty on any failure.
    static QByteArray loadData(const QString &path);

    // A readable path for a "file:" URL (the local path) or a "qrc:" URL
    // (":" + path); empty for every other URL.
    static QString resolveLocalFile(const QUrl &url);

    // A whole JSON number within the int range, else defaultValue.
    static int optInt(const QJsonValue &value, int defaultValue);

    // The object as JSON text; indented when `indented` is true, else compact.
    static QString toString(const QJsonObject &object, bool indented);

    // Marks a process-wide object as owned by C++ (so no QML engine deletes
    // it) and runs `cleanup` once when the application object is destroyed,
    // which happens after the QML engine is gone. Clean-ups run in reverse
    // order of registration.
    static void initSingleton(QObject *object, std::function<void()> cleanup);
};
