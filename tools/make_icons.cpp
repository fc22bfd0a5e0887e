// Draws the program's six icons (images 0 to 5) into PNG files:
//   selvar_icons OUTDIR
// and the application icon for the menu entry in the hicolor theme sizes,
// as OUTDIR/<size>x<size>/apps/org.selvar.Selvar.png:
//   selvar_icons --app OUTDIR
// The PNGs are committed under Src/resources and packaging/icons; run this
// again only to change the artwork. Shapes are drawn, not typed, so the
// result needs no font.
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QImage canvas(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// A lamp: a disc lit from the upper left, with a darker rim.
QImage lamp(QColor base)
{
    QImage img = canvas(24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(9, 8), 13, QPointF(8, 7));
    g.setColorAt(0.0, base.lighter(170));
    g.setColorAt(0.55, base);
    g.setColorAt(1.0, base.darker(140));
    p.setBrush(g);
    p.setPen(QPen(base.darker(190), 1.2));
    p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
    return img;
}

QImage infoIcon()
{
    QImage img = canvas(16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 70, 160), 1));
    p.setBrush(QColor(40, 110, 215));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(6.6, 2.8, 2.8, 2.8));     // the dot of the i
    p.drawRoundedRect(QRectF(6.7, 6.6, 2.6, 6.8), 0.8, 0.8);
    return img;
}

QImage warningIcon()
{
    QImage img = canvas(16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tri;
    tri.moveTo(8, 0.8);
    tri.lineTo(15.4, 14.8);
    tri.lineTo(0.6, 14.8);
    tri.closeSubpath();
    p.setPen(QPen(QColor(150, 110, 0), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(250, 200, 30));
    p.drawPath(tri);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(7.0, 4.6, 2.0, 5.8), 0.7, 0.7);  // the bar of the !
    p.drawEllipse(QRectF(6.9, 11.3, 2.2, 2.2));                // its dot
    return img;
}

QImage errorIcon()
{
    QImage img = canvas(16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 20, 20), 1));
    p.setBrush(QColor(215, 40, 40));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 5), QPointF(11, 11));
    p.drawLine(QPointF(11, 5), QPointF(5, 11));
    return img;
}

// The application icon: a copper still with its column on a dark tile and a
// thermometer beside it, drawn on a 256 grid and scaled to size.
QImage appIcon(int size)
{
    QImage img = canvas(size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    QLinearGradient tile(0, 0, 0, 256);
    tile.setColorAt(0.0, QColor(38, 70, 104));
    tile.setColorAt(1.0, QColor(16, 32, 52));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

    QLinearGradient copper(0, 0, 256, 0);
    copper.setColorAt(0.0, QColor(150, 74, 30));
    copper.setColorAt(0.35, QColor(236, 160, 96));
    copper.setColorAt(1.0, QColor(122, 56, 22));
    const QPen rim(QColor(80, 34, 10), 5);

    p.setPen(rim);
    p.setBrush(copper);
    p.drawRoundedRect(QRectF(82, 34, 44, 150), 10, 10);  // the column
    p.drawEllipse(QRectF(40, 150, 128, 82));            // the still
    p.setPen(QPen(QColor(80, 34, 10), 6, Qt::SolidLine, Qt::RoundCap));
    for (int y : {66, 98, 130}) p.drawLine(QPointF(88, y), QPointF(120, y));  // its plates

    // The thermometer: a glass tube, a red column and the bulb.
    p.setPen(QPen(QColor(200, 214, 226), 5));
    p.setBrush(QColor(244, 248, 252));
    p.drawRoundedRect(QRectF(178, 40, 34, 160), 17, 17);
    p.drawEllipse(QRectF(168, 176, 54, 54));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(222, 34, 34));
    p.drawRoundedRect(QRectF(188, 92, 14, 110), 7, 7);
    p.drawEllipse(QRectF(177, 185, 36, 36));
    return img;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool app = argc == 3 && std::strcmp(argv[1], "--app") == 0;
    if (argc != 2 && !app) {
        std::fprintf(stderr, "usage: %s OUTDIR | --app OUTDIR\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication guiApp(argc, argv);
    if (app) {
        const QDir out(QString::fromLocal8Bit(argv[2]));
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
            const QString folder = QStringLiteral("%1x%1/apps").arg(size);
            const QString path = out.filePath(folder + QStringLiteral("/org.selvar.Selvar.png"));
            if (!out.mkpath(folder) || !appIcon(size).save(path, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
        return 0;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const struct {
        const char* name;
        QImage image;
    } icons[] = {
        {"image0_lamp_off.png", lamp(QColor(200, 200, 200))},
        {"image1_lamp_red.png", lamp(QColor(220, 30, 30))},
        {"image2_lamp_green.png", lamp(QColor(30, 180, 50))},
        {"image3_info.png", infoIcon()},
        {"image4_warning.png", warningIcon()},
        {"image5_error.png", errorIcon()},
    };
    for (const auto& icon : icons) {
        const QString path = out.filePath(QString::fromLatin1(icon.name));
        if (!icon.image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
