/*
 * Puts a rounded rectangle item into a real Qt Quick window and judges it by the colours of
 * grabbed pixels; the property setters are checked on a bare item without a window. A rendering
 * test first calls showShape(), which builds the QML scene, stores its root in m_root and the item
 * in m_shape, and waits until the window is exposed. Only then may grab() run, since it reads the
 * window held in m_root without a null check. Pixel positions come from constants that repeat the
 * geometry written in the QML text.
 */
#include "HalvoRectShape.h"

#include <QColor>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// These colours and the geometry below repeat literals in the QML text of showShape(). Change both
// places together, or the pixel checks look at the wrong spot or for the wrong colour.
const QColor background(QStringLiteral("#FFFFFF"));
const QColor fill(QStringLiteral("#B85DFF"));

// The shape sits at (10, 10) with a size of 100 x 60 in a white window.
constexpr int shapeX = 10;
constexpr int shapeY = 10;
constexpr int shapeW = 100;
constexpr int shapeH = 60;

// Aggregate order is row by row, not clockwise: Radii{ 0, 0, 20, 20 } rounds the two bottom
// corners. Radii{} leaves all four square.
struct Radii
{
    qreal topLeft = 0, topRight = 0, bottomLeft = 0, bottomRight = 0;
};

// Compares channel by channel to absorb rounding in rendering, and ignores alpha. Against the fill
// (184, 93, 255), a pixel of (186, 91, 255) passes and (187, 93, 255) does not.
bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
            && qAbs(a.blue() - b.blue()) <= tolerance;
}

// Pixels just inside each corner of the shape, in window pixels.
QPoint cornerPixel(Qt::Corner corner)
{
    // The last column covered is 10 + 100 - 1 = 109, so 108 is one pixel in, just as 11 is on the
    // left. With radius 20 the centre of pixel (11, 11) lies about 26 from the arc centre (30,
    // 30), clearly outside the arc.
    switch (corner) {
    case Qt::TopLeftCorner: return { shapeX + 1, shapeY + 1 };
    case Qt::TopRightCorner: return { shapeX + shapeW - 2, shapeY + 1 };
    case Qt::BottomLeftCorner: return { shapeX + 1, shapeY + shapeH - 2 };
    case Qt::BottomRightCorner: return { shapeX + shapeW - 2, shapeY + shapeH - 2 };
    }
    return {};
}

} // namespace

// QtTest handles column types through the meta-type system, so Radii has to be declared to it. The
// macro must stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Radii)

class TestHalvoRectShape : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void setters_data();
    void setters();
    void corners_data();
    void corners();
    void antialiasedEdge();
    void repaintsOnChange();

private:
    // Builds a window holding one shape and shows it; nullptr on failure.
    QQuickWindow *showShape(const Radii &radii);
    QImage grab();

    // Declared before m_root so that it is destroyed after it: the QML objects must not outlive
    // their engine.
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_root;
    // Not owned: points into the object tree under m_root and dangles once that is reset.
    HalvoRectShape *m_shape = nullptr;
};

void TestHalvoRectShape::initTestCase()
{
    // The QML text in showShape() imports this module and uses this type name, so registration has
    // to come before the first component is compiled.
    qmlRegisterType<HalvoRectShape>("SvCameraUpdate.Controls", 1, 0, "VFURectShape");
}

void TestHalvoRectShape::setters_data()
{
    // Each value must differ from what a fresh shape holds, because setters() expects the first
    // write to notify.
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("color") << QByteArray("color") << QVariant(QColor(Qt::red));
    QTest::newRow("topLeftRadius") << QByteArray("topLeftRadius") << QVariant(12.5);
    QTest::newRow("topRightRadius") << QByteArray("topRightRadius") << QVariant(3.0);
    QTest::newRow("bottomLeftRadius") << QByteArray("bottomLeftRadius") << QVariant(20.0);
    QTest::newRow("bottomRightRadius") << QByteArray("bottomRightRadius") << QVariant(7.0);
}

// A new value is stored and notified once; setting it again notifies nothing.
void TestHalvoRectShape::setters()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);

    HalvoRectShape shape;
    // An unknown name gives index -1 and thus an invalid QMetaProperty, which the next check turns
    // into a test failure.
    const QMetaProperty meta = shape.metaObject()->property(
            shape.metaObject()->indexOfProperty(property.constData()));
    QVERIFY(meta.isValid());
    QVERIFY(meta.hasNotifySignal());
    QSignalSpy spy(&shape, meta.notifySignal());

    QVERIFY(meta.write(&shape, value));
    QCOMPARE(meta.read(&shape), value);
    QCOMPARE(spy.count(), 1);
    QVERIFY(meta.write(&shape, value));
    QCOMPARE(spy.count(), 1);
}

void TestHalvoRectShape::corners_data()
{
    QTest::addColumn<Radii>("radii");
    // Holds Qt::Corner values as plain ints; a corner not listed is expected to be filled.
    QTest::addColumn<QList<int>>("roundCorners");

    QTest::newRow("square") << Radii{} << QList<int>{};
    QTest::newRow("top left only") << Radii{ 20, 0, 0, 0 } << QList<int>{ Qt::TopLeftCorner };
    QTest::newRow("bottom only, as an open combo box")
            << Radii{ 0, 0, 20, 20 } << QList<int>{ Qt::BottomLeftCorner, Qt::BottomRightCorner };
    QTest::newRow("all four") << Radii{ 20, 20, 20, 20 }
                              << QList<int>{ Qt::TopLeftCorner, Qt::TopRightCorner,
                                             Qt::BottomLeftCorner, Qt::BottomRightCorner };
    // Radii that do not fit are scaled down together: a pill, no overlap.
    QTest::newRow("too large, a pill") << Radii{ 100, 100, 100, 100 }
                                       << QList<int>{ Qt::TopLeftCorner, Qt::TopRightCorner,
                                                      Qt::BottomLeftCorner, Qt::BottomRightCorner };
}

// Rounded corners leave the window colour in the corner pixel; square ones
// are filled. The middle of every side is always filled.
void TestHalvoRectShape::corners()
{
    QFETCH(Radii, radii);
    QFETCH(QList<int>, roundCorners);

    QVERIFY(showShape(radii));
    const QImage image = grab();
    QVERIFY(!image.isNull());

    // The side probes hold even for the pill: with radius 30 the left end is a half circle around
    // (40, 40), and pixel (11, 40) lies about 28.5 from it, still inside.
    const QPoint centre(shapeX + shapeW / 2, shapeY + shapeH / 2);
    QVERIFY2(near(image.pixelColor(centre), fill), qPrintable(image.pixelColor(centre).name()));
    for (const QPoint &p : { QPoint(shapeX + 1, centre.y()), QPoint(shapeX + shapeW - 2, centre.y()),
                             QPoint(centre.x(), shapeY + 1), QPoint(centre.x(), shapeY + shapeH - 2) })
        QVERIFY2(near(image.pixelColor(p), fill),
                 qPrintable(QStringLiteral("side pixel %1,%2 is %3").arg(p.x()).arg(p.y())
                            .arg(image.pixelColor(p).name())));

    for (Qt::Corner corner : { Qt::TopLeftCorner, Qt::TopRightCorner, Qt::BottomLeftCorner,
                               Qt::BottomRightCorner }) {
        const QPoint p = cornerPixel(corner);
        const QColor expected = roundCorners.contains(corner) ? background : fill;
        QVERIFY2(near(image.pixelColor(p), expected),
                 qPrintable(QStringLiteral("corner %1 is %2, expected %3").arg(int(corner))
                            .arg(image.pixelColor(p).name(), expected.name())));
    }
    // Outside the shape the window colour stays.
    QVERIFY(near(image.pixelColor(shapeX - 2, shapeY - 2), background));
    // The shape ends at column 109 and row 69, so (111, 71) leaves one pixel free for a blended
    // edge.
    QVERIFY(near(image.pixelColor(shapeX + shapeW + 1, shapeY + shapeH + 1), background));
}

// Around a rounded corner the colour goes from the window colour to the fill
// through blended pixels, not in one hard step.
void TestHalvoRectShape::antialiasedEdge()
{
    QVERIFY(showShape(Radii{ 30, 0, 0, 0 }));
    const QImage image = grab();
    QVERIFY(!image.isNull());

    int blended = 0;
    for (int y = shapeY; y < shapeY + 30; ++y) {
        for (int x = shapeX; x < shapeX + 30; ++x) {
            // Between white and #B85DFF the green channel runs from 255 to 93.
            const int green = image.pixelColor(x, y).green();
            // The margin of 10 counts only greens from 104 to 244, so flat fill or window pixels
            // with a small rounding error are not taken for blended ones.
            if (green > 93 + 10 && green < 255 - 10)
                ++blended;
        }
    }
    // The quarter arc of radius 30 crosses about 30 pixels.
    QVERIFY2(blended >= 15, qPrintable(QStringLiteral("%1 blended pixels").arg(blended)));
}

// A change after the first frame reaches the screen: the node is updated.
void TestHalvoRectShape::repaintsOnChange()
{
    QVERIFY(showShape(Radii{ 20, 20, 20, 20 }));
    // This grab forces a first frame, so the changes below must update an existing node rather
    // than build a new one.
    QVERIFY(near(grab().pixelColor(cornerPixel(Qt::TopLeftCorner)), background));

    m_shape->setColor(QColor(QStringLiteral("#22252A")));
    m_shape->setTopLeftRadius(0);
    const QImage image = grab();
    QVERIFY(near(image.pixelColor(cornerPixel(Qt::TopLeftCorner)), QColor(QStringLiteral("#22252A"))));
    // The neighbouring corner keeps its radius, which shows that the setter changed one corner
    // only.
    QVERIFY(near(image.pixelColor(cornerPixel(Qt::TopRightCorner)), background));

    // With no width there is nothing to draw. The old centre (60, 40) must show the window colour,
    // so geometry left over from the last frame would fail here.
    m_shape->setWidth(0);
    QVERIFY(near(grab().pixelColor(shapeX + shapeW / 2, shapeY + shapeH / 2), background));
}

QQuickWindow *TestHalvoRectShape::showShape(const Radii &radii)
{
    // Destroys the previous window first and clears the pointer into it, so that an early return
    // leaves no dangling m_shape.
    m_root.reset();
    m_shape = nullptr;
    QQmlComponent component(&m_engine);
    component.setData(QByteArrayLiteral(R"(
        import QtQuick
        import SvCameraUpdate.Controls
        Window {
            width: 120; height: 80; color: "#FFFFFF"; visible: true
            VFURectShape { objectName: "shape"; x: 10; y: 10; width: 100; height: 60; color: "#B85DFF" }
        })"), QUrl());
    m_root.reset(component.create());
    if (!m_root) {
        qWarning() << component.errors();
        return nullptr;
    }
    auto *window = qobject_cast<QQuickWindow *>(m_root.get());
    m_shape = m_root->findChild<HalvoRectShape *>(QStringLiteral("shape"));
    if (!window || !m_shape)
        return nullptr;
    m_shape->setTopLeftRadius(radii.topLeft);
    m_shape->setTopRightRadius(radii.topRight);
    m_shape->setBottomLeftRadius(radii.bottomLeft);
    m_shape->setBottomRightRadius(radii.bottomRight);
    if (!QTest::qWaitForWindowExposed(window))
        return nullptr;

    // Make sure the run checks the scene graph it was meant for.
    const QByteArray expected = qgetenv("VFU_EXPECT_GRAPHICS_API");
    const auto api = window->rendererInterface()->graphicsApi();
    // With "opengl" the run must use OpenGL on any platform. With the variable unset or empty, the
    // software renderer is required only when QT_QPA_PLATFORM is exactly "offscreen". Other
    // combinations pass unchecked.
    if (expected == "opengl" && api != QSGRendererInterface::OpenGL) {
        qWarning() << "expected OpenGL, got graphics API" << api;
        return nullptr;
    }
    if (expected.isEmpty() && api != QSGRendererInterface::Software
        && qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        qWarning() << "expected the software scene graph, got graphics API" << api;
        return nullptr;
    }
    return window;
}

QImage TestHalvoRectShape::grab()
{
    auto *window = qobject_cast<QQuickWindow *>(m_root.get());
    // At a device pixel ratio of 2 the 120 x 80 window is grabbed as 240 x 160, and a probe at
    // (11, 11) would hit the wrong place without the scaling below.
    QImage image = window->grabWindow();
    // Compare in window pixels whatever the device pixel ratio.
    if (!image.isNull() && image.width() != window->width())
        image = image.scaled(window->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A null image stays null through the conversion, so callers can still test for a failed grab.
    return image.convertToFormat(QImage::Format_ARGB32);
}

QTEST_MAIN(TestHalvoRectShape)
#include "tst_halvorectshape.moc"
