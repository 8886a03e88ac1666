/*
 * Builds the outline of a rectangle whose corners each have their own radius. The setters store
 * the value as given, ask the base class for a repaint and then signal; the work is done when the
 * base class calls outline(), which fits the radii to the current size, walks the corners
 * clockwise and drops repeated points. Fitting works on local copies, so a stored radius applies
 * in full again once the item is large enough.
 */
#include "HalvoRectShape.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal halfPi = 1.57079632679489661923;
// Limits a corner to 65 points and the whole outline to 260, however large the radius.
constexpr int maxCornerSegments = 64;

// Appends the quarter arc of a corner, from angle `start` (radians, y downwards)
// a quarter turn clockwise on screen; a corner without radius is one point.
void appendCorner(QPolygonF &polygon, const QPointF &centre, qreal radius, qreal start,
                  qreal tolerance)
{
    // Returning here also keeps the division by radius below away from zero.
    if (radius <= 0) {
        polygon.append(centre);
        return;
    }
    // Segment angle whose chord stays within the tolerance of the arc.
    const qreal ratio = std::clamp(1.0 - tolerance / radius, -1.0, 1.0);
    // With tolerance 0.05 and radius 10 the ratio is 0.995 and the step about 0.2 radians, so 7.85
    // rounds up to 8 segments. A step of 0 takes the cap instead of dividing by zero.
    const qreal step = 2.0 * std::acos(ratio);
    const int segments = step > 0
            ? std::clamp(int(std::ceil(halfPi / step)), 1, maxCornerSegments)
            : maxCornerSegments;
    for (int i = 0; i <= segments; ++i) {
        const qreal angle = start + halfPi * i / segments;
        polygon.append(centre + QPointF(radius * std::cos(angle), radius * std::sin(angle)));
    }
}

} // namespace

HalvoRectShape::HalvoRectShape(QQuickItem *parent)
    : HalvoSolidShape(parent)
{
}

HalvoRectShape::~HalvoRectShape() = default;

qreal HalvoRectShape::topLeftRadius() const
{
    return m_topLeftRadius;
}

void HalvoRectShape::setTopLeftRadius(qreal radius)
{
    if (m_topLeftRadius == radius)
        return;
    m_topLeftRadius = radius;
    outlineChanged();
    Q_EMIT topLeftRadiusChanged();
}

qreal HalvoRectShape::topRightRadius() const
{
    return m_topRightRadius;
}

void HalvoRectShape::setTopRightRadius(qreal radius)
{
    if (m_topRightRadius == radius)
        return;
    m_topRightRadius = radius;
    outlineChanged();
    Q_EMIT topRightRadiusChanged();
}

qreal HalvoRectShape::bottomLeftRadius() const
{
    return m_bottomLeftRadius;
}

void HalvoRectShape::setBottomLeftRadius(qreal radius)
{
    if (m_bottomLeftRadius == radius)
        return;
    m_bottomLeftRadius = radius;
    outlineChanged();
    Q_EMIT bottomLeftRadiusChanged();
}

qreal HalvoRectShape::bottomRightRadius() const
{
    return m_bottomRightRadius;
}

void HalvoRectShape::setBottomRightRadius(qreal radius)
{
    if (m_bottomRightRadius == radius)
        return;
    m_bottomRightRadius = radius;
    outlineChanged();
    Q_EMIT bottomRightRadiusChanged();
}

QPolygonF HalvoRectShape::outline(qreal tolerance) const
{
    const qreal w = width();
    const qreal h = height();
    qreal tl = std::max<qreal>(0, m_topLeftRadius);
    qreal tr = std::max<qreal>(0, m_topRightRadius);
    qreal bl = std::max<qreal>(0, m_bottomLeftRadius);
    qreal br = std::max<qreal>(0, m_bottomRightRadius);

    // Scale all radii by one factor until every side holds its two corners.
    qreal factor = 1;
    // Radii 80 and 40 on a side of 100 give the factor 0.833, hence 66.7 and 33.3. The tightest
    // side decides for all four corners, which keeps their proportions.
    const auto fit = [&factor](qreal side, qreal sum) {
        if (sum > side)
            factor = std::min(factor, side / sum);
    };
    fit(w, tl + tr);
    fit(w, bl + br);
    fit(h, tl + bl);
    fit(h, tr + br);
    tl *= factor;
    tr *= factor;
    bl *= factor;
    br *= factor;

    QPolygonF corners;
    // The first arc runs from (0, tl) to (tl, 0) and the last ends at (0, h - bl). This clockwise
    // order is what makes the base class's edge normals point outwards.
    appendCorner(corners, QPointF(tl, tl), tl, 2 * halfPi, tolerance);
    appendCorner(corners, QPointF(w - tr, tr), tr, 3 * halfPi, tolerance);
    appendCorner(corners, QPointF(w - br, h - br), br, 0, tolerance);
    appendCorner(corners, QPointF(bl, h - bl), bl, halfPi, tolerance);

    // Corners that meet (a side taken up by its two arcs) repeat a point.
    constexpr qreal epsilon = 1e-6;
    // A repeated point would form an edge of length 0, which has no normal for the antialiasing
    // fringe.
    QPolygonF polygon;
    polygon.reserve(corners.size());
    for (const QPointF &p : std::as_const(corners)) {
        if (polygon.isEmpty() || std::abs(p.x() - polygon.last().x()) > epsilon
            || std::abs(p.y() - polygon.last().y()) > epsilon)
            polygon.append(p);
    }
    // The polygon closes implicitly, so the last point must also differ from the first; they meet
    // when the two left arcs fill the height.
    while (polygon.size() > 1 && std::abs(polygon.first().x() - polygon.last().x()) <= epsilon
           && std::abs(polygon.first().y() - polygon.last().y()) <= epsilon)
        polygon.removeLast();
    return polygon;
}
