// Shared images and font 0 (artwork and font loading to be filled in).
#include <QFont>
#include <QPixmap>

#include "Controls.h"

#include <vector>

namespace {
// Built on demand: pixmaps must not exist before the QGuiApplication.
std::vector<QPixmap>& images()
{
    static std::vector<QPixmap> v(6);
    return v;
}
QFont& font0()
{
    static QFont f;
    return f;
}
}  // namespace

void MakeImages() {}
const QPixmap& ImageByNumber(int image)
{
    static const QPixmap none;
    return image >= 0 && image < 6 ? images()[image] : none;
}
void MakeFont0() { font0() = QFont("Tahoma", 16, QFont::Bold); }
const QFont& Font0() { return font0(); }
