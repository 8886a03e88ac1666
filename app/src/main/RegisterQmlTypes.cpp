#include "RegisterQmlTypes.h"

#include "SvCameraUpdateContext.h"

#include <QQmlEngine>

namespace {

QObject *contextProvider(QQmlEngine *, QJSEngine *)
{
    // The framework owns the context; HS::initSingleton marked it C++-owned.
    return HalvoContext::instance();
}

} // namespace

void registerQmlTypes()
{
    qmlRegisterSingletonType<SvCameraUpdateContext>("SvCameraUpdateContext", 1, 0,
                                                    "SvCameraUpdateContext", contextProvider);
}
