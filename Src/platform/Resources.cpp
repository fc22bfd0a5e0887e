// Shared images, font 0, the application font and Qt's translations.
#include "Resources.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QPixmap>
#include <QTranslator>
#include <vector>

#include "Controls.h"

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
            QFontDatabase::addApplicationFont(dir + "tahomabd.ttf");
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
