#pragma once

#include "halvo_global.h"

#include <QColor>
#include <QPolygonF>
#include <QQuickItem>

// A Qt Quick item that fills a convex outline with one colour, drawn as
// scene-graph geometry: triangles with a one-pixel alpha fringe for
// antialiasing on the hardware scene graph, an antialiased QPainter fill on
// the software one. Subclasses provide the outline.
class HALVO_EXPORT HalvoSolidShape : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)

public:
    explicit HalvoSolidShape(QQuickItem *parent = nullptr);
    ~HalvoSolidShape() override;

    QColor color() const;
    void setColor(const QColor &color);

Q_SIGNALS:
    void colorChanged();

protected:
    // The outline in item coordinates: a convex polygon, clockwise on screen
    // (y grows downwards), without repeated points. `tolerance` is the largest
    // distance in item units that a curve may deviate from its polygon.
    virtual QPolygonF outline(qreal tolerance) const = 0;

    // Subclasses call this when their outline changes.
    void outlineChanged();

    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QColor m_color = QColor(Qt::white);
};
