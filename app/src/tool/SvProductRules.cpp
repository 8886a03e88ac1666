/*
 * Holds the fixed product name, USB ids and image address, and turns firmware codes into version
 * texts.
 */
#include "SvProductRules.h"

namespace SvProductRules {

QString productName()
{
    return QStringLiteral("SorvaneVistrel");
}

QString normalModeVid()
{
    return QStringLiteral("7e51");
}

QString normalModePid()
{
    return QStringLiteral("b000");
}

QString downloadModeVid()
{
    return QStringLiteral("1bcf");
}

QString downloadModePid()
{
    return QStringLiteral("0b12");
}

QUrl factoryImageUrl()
{
    return QUrl(QStringLiteral("qrc:///file/Vistrel_upgrade_firmware.bin"));
}

QString versionText(int code)
{
    if (code < baseVersionCode)
        return {};
    const qint64 steps = qint64(code) - baseVersionCode;
    // Code 8230 is 3 steps above the base: 3 / 2 gives 1 and the odd step adds ".5", so "V1.1.5".
    return QStringLiteral("V1.") + QString::number(steps / 2) + (steps % 2 ? QStringLiteral(".5") : QString());
}

} // namespace SvProductRules
