// Every signal of an update tool, in emission order, with the value it
// announces, as the documents would see them.
#pragma once

#include "SvCameraFirmwareUpdateTool.h"

#include <QObject>
#include <QStringList>

#include <algorithm>

// Holds one text line per signal. Each connection names the recorder as its context, so all of
// them end with it and the tool may outlive it. Where a signal carries no value, the lambda asks
// the tool's getter when it runs.
class ToolRecorder : public QObject
{
public:
    using Tool = SvCameraFirmwareUpdateTool;

    explicit ToolRecorder(Tool *tool)
    {
        // Code and message come from the signal itself: 3 and "failed" give "updateFinished 3
        // failed", and an empty message leaves a trailing space.
        connect(tool, &Tool::updateFinished, this, [this](int code, const QString &message) {
            log << QStringLiteral("updateFinished %1 %2").arg(code).arg(message);
        });
        connect(tool, &Tool::progressChanged, this, [this, tool] { log << QStringLiteral("progress %1").arg(tool->progress()); });
        connect(tool, &Tool::updateFirmwareFileChanged, this, [this] { log << QStringLiteral("updateFirmwareFile"); });
        connect(tool, &Tool::resetFirmwareFileChanged, this, [this] { log << QStringLiteral("resetFirmwareFile"); });
        connect(tool, &Tool::cameraDeviceChanged, this, [this] { log << QStringLiteral("cameraDevice"); });
        // Logged as the enum's number, so expected lines must use numbers too.
        connect(tool, &Tool::stateChanged, this, [this, tool] { log << QStringLiteral("status %1").arg(int(tool->status())); });
        connect(tool, &Tool::deviceProductionNameChanged, this,
                [this, tool] { log << QStringLiteral("name %1").arg(tool->deviceProductionName()); });
        connect(tool, &Tool::deviceFirmwareVersionChanged, this,
                [this, tool] { log << QStringLiteral("deviceVersion %1").arg(tool->deviceFirmwareVersion()); });
        connect(tool, &Tool::updateFirmwareVersionChanged, this,
                [this, tool] { log << QStringLiteral("updateVersion %1").arg(tool->updateFirmwareVersion()); });
        connect(tool, &Tool::isInDownloadModeChanged, this,
                [this, tool] { log << QStringLiteral("downloadMode %1").arg(tool->isInDownloadMode()); });
    }

    int finishes() const
    {
        // Counts by prefix, whatever the code or message, so a test can require exactly one
        // finish.
        return int(std::count_if(log.cbegin(), log.cend(),
                                 [](const QString &l) { return l.startsWith(QLatin1String("updateFinished")); }));
    }

    // "progress N" lines from `from` to `to` in steps of 5.
    static QStringList progressSteps(int from, int to)
    {
        // Both ends are included when the distance is a multiple of 5: 0 to 15 gives four lines, 0
        // to 12 stops at 10, and from > to gives none.
        QStringList lines;
        for (int p = from; p <= to; p += 5)
            lines << QStringLiteral("progress %1").arg(p);
        return lines;
    }

    QStringList log;
};
