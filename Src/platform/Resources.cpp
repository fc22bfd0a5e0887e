// Shared images, font 0, the application font and Qt's translations.
#include "platform/Resources.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLibraryInfo>
#include <QPixmap>
#include <QTranslator>
#include <QtEndian>
#include <vector>

namespace {

constexpr int ImageCount = 6;

// Built on demand: pixmaps must not exist before the QGuiApplication.
std::vector<QPixmap>& images()
{
    static std::vector<QPixmap> v(ImageCount);
    return v;
}

QFont& font0()
{
    static QFont f;
    return f;
}

// Images 0..2 are the 24 x 24 lamps, 3..5 the 16 x 16 message-level icons.
const char* const ImageFiles[ImageCount] = {
    ":/images/image0_lamp_off.png", ":/images/image1_lamp_red.png",
    ":/images/image2_lamp_green.png", ":/images/image3_info.png",
    ":/images/image4_warning.png", ":/images/image5_error.png",
};

// Where Debian's fonts-wine puts its Tahoma; the others are common spots of
// other distributions' Wine packages.
const char* const WineFontFolders[] = {
    "/usr/share/wine/fonts/",
    "/usr/lib/wine/fonts/",
    "/opt/wine/share/wine/fonts/",
};

// Wine's tahomabd.ttf has Bold's advances, but its outlines have the
// strokes of the regular face, so font 0 drew as a widely spaced regular. With its bold marks cleared and
// its weight class below 700, FreeType emboldens the outlines as Qt draws
// them; the advances stay those of the file, for which the layouts were
// drawn. Returns the data unchanged when a table is missing.
QByteArray WithSynthesisedBold(QByteArray font)
{
    constexpr quint16 WeightClass = 600;     // Qt emboldens below 700
    constexpr quint16 FsSelectionBold = 0x20;
    constexpr quint16 MacStyleBold = 0x01;
    auto u16 = [&](qsizetype at) { return qFromBigEndian<quint16>(font.constData() + at); };
    auto put16 = [&](qsizetype at, quint16 v) { qToBigEndian<quint16>(v, font.data() + at); };
    if (font.size() < 12) return font;
    const int tables = u16(4);
    qsizetype os2 = -1, head = -1;
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = 12 + 16 * qsizetype(i);
        if (record + 16 > font.size()) return font;
        const QByteArray tag = font.mid(record, 4);
        const qsizetype offset = qFromBigEndian<quint32>(font.constData() + record + 8);
        if (tag == "OS/2" && offset + 64 <= font.size()) os2 = offset;
        if (tag == "head" && offset + 46 <= font.size()) head = offset;
    }
    if (os2 < 0 || head < 0) return font;
    put16(os2 + 4, WeightClass);                                      // usWeightClass
    put16(os2 + 62, quint16(u16(os2 + 62) & ~FsSelectionBold));       // fsSelection
    put16(head + 44, quint16(u16(head + 44) & ~MacStyleBold));        // macStyle
    return font;
}

bool AddBoldTahoma(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    return QFontDatabase::addApplicationFontFromData(WithSynthesisedBold(file.readAll())) >= 0;
}

}  // namespace

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initImageResources() { Q_INIT_RESOURCE(images); }

void MakeImages()
{
    // The resource object sits in a static library; this call keeps the
    // linker from dropping it.
    initImageResources();
    for (int i = 0; i < ImageCount; ++i) images()[i] = QPixmap(QString::fromLatin1(ImageFiles[i]));
}

const QPixmap& ImageByNumber(int image)
{
    static const QPixmap none;
    return image >= 0 && image < ImageCount ? images()[image] : none;
}

void MakeFont0() { font0() = QFont(QStringLiteral("Tahoma"), 16, QFont::Bold); }

const QFont& Font0() { return font0(); }

bool TahomaAvailable()
{
    return QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive);
}

QString InstallFonts()
{
    if (!TahomaAvailable()) {
        for (const char* folder : WineFontFolders) {
            const QString dir = QString::fromLatin1(folder);
            if (!QFile::exists(dir + "tahoma.ttf")) continue;
            QFontDatabase::addApplicationFont(dir + "tahoma.ttf");
            if (!AddBoldTahoma(dir + "tahomabd.ttf")) QFontDatabase::addApplicationFont(dir + "tahomabd.ttf");
            if (TahomaAvailable()) break;
        }
    }
    if (!TahomaAvailable())
        // The layouts were drawn for Tahoma; DejaVu Sans is wider, but has
        // every Cyrillic letter and is on every Debian machine.
        QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"));
    QApplication::setFont(QFont(QStringLiteral("Tahoma"), 8));
    return QFontInfo(QApplication::font()).family();
}

bool InstallQtTranslations()
{
    static QTranslator* translator = nullptr;
    if (translator) return true;
    auto* t = new QTranslator(qApp);
    if (!t->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    translator = t;
    return true;
}
