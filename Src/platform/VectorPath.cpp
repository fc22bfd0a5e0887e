#include "platform/VectorPath.h"

#include <QLineF>
#include <QRectF>
#include <algorithm>
#include <cmath>
#include <numbers>

void TangentArcTo(QPainterPath& path, QPointF corner, QPointF to, qreal radius)
{
    const QPointF from = path.currentPosition();
    const QPointF a = from - corner;
    const QPointF b = to - corner;
    const qreal la = std::hypot(a.x(), a.y());
    const qreal lb = std::hypot(b.x(), b.y());
    if (radius <= 0 || la == 0 || lb == 0) {
        path.lineTo(corner);
        return;
    }
    const QPointF ua = a / la;
    const QPointF ub = b / lb;
    const qreal cosTheta = std::clamp(QPointF::dotProduct(ua, ub), qreal(-1), qreal(1));
    const qreal theta = std::acos(cosTheta);  // angle between the two legs at the corner
    if (theta < 1e-9 || std::numbers::pi - theta < 1e-9) {
        path.lineTo(corner);
        return;
    }
    const qreal along = radius / std::tan(theta / 2);  // corner to each touching point
    const QPointF t1 = corner + ua * along;
    const QPointF t2 = corner + ub * along;
    QPointF bisector = ua + ub;
    bisector /= std::hypot(bisector.x(), bisector.y());
    const QPointF centre = corner + bisector * (radius / std::sin(theta / 2));

    path.lineTo(t1);
    // Qt's angles are in degrees, counter-clockwise with y pointing up.
    auto angleOf = [&](QPointF p) {
        return std::atan2(-(p.y() - centre.y()), p.x() - centre.x()) * 180 / std::numbers::pi;
    };
    const qreal start = angleOf(t1);
    qreal sweep = angleOf(t2) - start;
    // The arc inside the corner is always the short way round.
    while (sweep > 180) sweep -= 360;
    while (sweep < -180) sweep += 360;
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), start, sweep);
}
