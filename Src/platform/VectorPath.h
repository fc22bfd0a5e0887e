// Vector path helpers of the canvas drawing.
#pragma once

#include <QPainterPath>
#include <QPointF>

// Appends to path what the canvas "arc to" of HTML and of Windows vector
// drawing does: a straight line from the current point to where a circle of
// the radius touches the line towards corner, then the arc round the corner
// to where the circle touches the line from corner towards to. The current
// point ends on that second touching point. When the three points lie on one
// line, or the radius is not positive, it is a straight line to corner.
void TangentArcTo(QPainterPath& path, QPointF corner, QPointF to, qreal radius);
