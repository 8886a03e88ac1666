/*
 * Fills the polygon that a subclass supplies and keeps the scene-graph node in step with the item.
 * Changes of colour, size, outline or antialiasing only request an update; updatePaintNode() then
 * asks for the outline at a tolerance that suits the screen and rebuilds the whole shape. On the
 * software backend the polygon is handed to a render node that paints it later, elsewhere it
 * becomes coloured triangles. Both paths rely on the outline being convex and clockwise, with at
 * least three points.
 */
#include "HalvoSolidShape.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>

namespace {

// Largest deviation of a curve from its polygon, in device pixels.
constexpr qreal curveTolerance = 0.05;
// Half the width of the antialiasing fringe, in device pixels.
constexpr qreal fringeHalfWidth = 0.5;
// Sharp corners stretch the fringe along their bisector; cap the stretch.
constexpr qreal maxMiter = 4.0;

// The software scene graph renders only its own node types and ignores plain
// geometry nodes, so there the outline is filled through the render node's
// QPainter instead.
class PainterShapeNode : public QSGRenderNode
{
public:
    PainterShapeNode(QQuickWindow *window) : m_window(window) {}

    // Keeps copies, because render() runs later and has no access to the item. Marking the node
    // dirty makes the renderer paint it again.
    void setShape(const QPolygonF &polygon, const QColor &color, bool antialiased)
    {
        m_polygon = polygon;
        m_color = color;
        m_antialiased = antialiased;
        markDirty(QSGNode::DirtyMaterial);
    }

    void render(const RenderState *state) override
    {
        auto *painter = static_cast<QPainter *>(m_window->rendererInterface()->getResource(
                m_window, QSGRendererInterface::PainterResource));
        if (!painter)
            return;
        // The clip region is in window coordinates: set it before the item's transform.
        const QRegion *clip = state->clipRegion();
        if (clip && !clip->isEmpty())
            painter->setClipRegion(*clip, Qt::ReplaceClip);
        painter->setTransform(matrix()->toTransform());
        painter->setOpacity(inheritedOpacity());
        painter->setRenderHint(QPainter::Antialiasing, m_antialiased);
        // A pen would stroke the outline and make the shape wider than its polygon.
        painter->setPen(Qt::NoPen);
        painter->setBrush(m_color);
        painter->drawPolygon(m_polygon);
    }

    StateFlags changedStates() const override { return {}; }
    // This flag promises that render() stays inside rect(), which is therefore one unit larger
    // than the polygon on each side to hold the antialiased edge pixels.
    RenderingFlags flags() const override { return BoundedRectRendering; }
    QRectF rect() const override { return m_polygon.boundingRect().adjusted(-1, -1, 1, 1); }

private:
    QQuickWindow *m_window;
    QPolygonF m_polygon;
    QColor m_color;
    bool m_antialiased = true;
};

// For a top edge from (0, 0) to (10, 0) the result is (0, -1), which points up and out of the
// shape. Two equal points give a null vector.
QPointF edgeNormal(const QPointF &from, const QPointF &to)
{
    const QPointF d = to - from;
    const qreal length = std::hypot(d.x(), d.y());
    // Clockwise on screen with y downwards: the outward normal of (dx, dy) is (dy, -dx).
    return length > 0 ? QPointF(d.y() / length, -d.x() / length) : QPointF();
}

// Triangles of the filled outline: a fan from the centre over the inner ring
// at full colour and, when antialiased, a strip out to an outer ring at zero
// alpha, each ring half a device pixel from the outline.
void fillGeometry(QSGGeometry *geometry, const QPolygonF &polygon, const QColor &color,
                  bool antialiased, qreal fringe)
{
    // The layout is the centre at 0, the inner ring at 1 to n and the outer ring at n + 1 to 2n.
    // An antialiased square thus takes 9 vertices and 36 indices. Indices have 16 bits, so 2n must
    // not exceed 65535. The caller guarantees n >= 3, which the division by n below needs.
    const int n = int(polygon.size());
    const int vertexCount = 1 + n * (antialiased ? 2 : 1);
    const int indexCount = 3 * n + (antialiased ? 6 * n : 0);
    geometry->allocate(vertexCount, indexCount);

    // The vertex colour material expects premultiplied colour: pure red with alpha 128 becomes
    // (128, 0, 0, 128).
    const QColor rgb = color.toRgb();
    const qreal alpha = rgb.alphaF();
    const auto r = uchar(qRound(rgb.redF() * alpha * 255));
    const auto g = uchar(qRound(rgb.greenF() * alpha * 255));
    const auto b = uchar(qRound(rgb.blueF() * alpha * 255));
    const auto a = uchar(qRound(alpha * 255));

    QSGGeometry::ColoredPoint2D *v = geometry->vertexDataAsColoredPoint2D();
    // The mean of the points lies inside a convex polygon, so the fan triangles do not overlap.
    QPointF centre;
    for (const QPointF &p : polygon)
        centre += p;
    centre /= n;
    v[0].set(float(centre.x()), float(centre.y()), r, g, b, a);

    for (int i = 0; i < n; ++i) {
        const QPointF &p = polygon.at(i);
        if (!antialiased) {
            v[1 + i].set(float(p.x()), float(p.y()), r, g, b, a);
            continue;
        }
        // Adding n - 1 instead of subtracting 1 keeps the index from going negative at the first
        // point.
        const QPointF n1 = edgeNormal(polygon.at((i + n - 1) % n), p);
        const QPointF n2 = edgeNormal(p, polygon.at((i + 1) % n));
        QPointF normal = n1 + n2;
        const qreal length = std::hypot(normal.x(), normal.y());
        // Opposite normals cancel out; the first one then serves as the direction.
        normal = length > 0 ? normal / length : n1;
        // Moving a corner along its bisector by fringe / cosHalf shifts both edges by exactly
        // fringe. At a right angle cosHalf is 0.707 and the miter 1.414, so a fringe of 0.5 moves
        // the point by 0.5 in x and in y. The cap takes over for corners sharper than about 29
        // degrees.
        const qreal cosHalf = QPointF::dotProduct(normal, n1);
        const qreal miter = cosHalf > 1.0 / maxMiter ? 1.0 / cosHalf : maxMiter;
        const QPointF offset = normal * (fringe * miter);
        const QPointF inner = p - offset;
        const QPointF outer = p + offset;
        v[1 + i].set(float(inner.x()), float(inner.y()), r, g, b, a);
        v[1 + n + i].set(float(outer.x()), float(outer.y()), 0, 0, 0, 0);
    }

    quint16 *index = geometry->indexDataAsUShort();
    for (int i = 0; i < n; ++i) {
        const int next = (i + 1) % n;
        *index++ = 0;
        *index++ = quint16(1 + i);
        *index++ = quint16(1 + next);
    }
    if (antialiased) {
        // Each edge gets a quad of two triangles between the rings; the modulo joins the last
        // point to the first.
        for (int i = 0; i < n; ++i) {
            const int next = (i + 1) % n;
            const auto innerA = quint16(1 + i), innerB = quint16(1 + next);
            const auto outerA = quint16(1 + n + i), outerB = quint16(1 + n + next);
            *index++ = innerA;
            *index++ = outerA;
            *index++ = outerB;
            *index++ = innerA;
            *index++ = outerB;
            *index++ = innerB;
        }
    }
}

} // namespace

HalvoSolidShape::HalvoSolidShape(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Without this flag Qt Quick does not call updatePaintNode().
    setFlag(ItemHasContents, true);
    setAntialiasing(true);
    // Antialiasing decides whether the outer ring exists, so a change needs new geometry.
    connect(this, &QQuickItem::antialiasingChanged, this, &QQuickItem::update);
}

HalvoSolidShape::~HalvoSolidShape() = default;

QColor HalvoSolidShape::color() const
{
    return m_color;
}

void HalvoSolidShape::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void HalvoSolidShape::outlineChanged()
{
    // The outline is fetched only when the node is updated, so several changes before one frame
    // cost a single rebuild.
    update();
}

void HalvoSolidShape::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The outline is in item coordinates, so a mere move leaves it valid.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode *HalvoSolidShape::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    QQuickWindow *win = window();
    // The tolerance is converted from device pixels to item units: at a pixel ratio of 2 it is
    // 0.025.
    const QPolygonF polygon = (win && width() > 0 && height() > 0 && m_color.alpha() > 0)
            ? outline(curveTolerance / win->effectiveDevicePixelRatio())
            : QPolygonF();
    // This also covers an item without a window, so win can be used freely below. The old node has
    // to be deleted here, since returning null does not free it.
    if (polygon.size() < 3) {
        delete oldNode;
        return nullptr;
    }

    const bool software = win->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    if (software) {
        // The cast relies on oldNode having been made by this same branch in an earlier call.
        auto *node = static_cast<PainterShapeNode *>(oldNode);
        if (!node)
            node = new PainterShapeNode(win);
        node->setShape(polygon, m_color, antialiasing());
        return node;
    }

    auto *node = static_cast<QSGGeometryNode *>(oldNode);
    if (!node) {
        node = new QSGGeometryNode;
        // Starts empty, as fillGeometry() sets the counts. The index type must match the quint16
        // values written there.
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                         QSGGeometry::UnsignedShortType);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(geometry);
        node->setMaterial(new QSGVertexColorMaterial);
        // The node deletes its geometry and material only with these flags set.
        node->setFlags(QSGNode::OwnsGeometry | QSGNode::OwnsMaterial);
    }
    // Limiting the fringe to half the item's size keeps the inner ring from crossing itself in
    // thin items: a width of 0.4 allows 0.2, not 0.5.
    const qreal fringe = std::min({ fringeHalfWidth / win->effectiveDevicePixelRatio(),
                                    width() / 2, height() / 2 });
    fillGeometry(node->geometry(), polygon, m_color, antialiasing(), fringe);
    // The vertices were rewritten in place, which the renderer notices only through this mark.
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}
