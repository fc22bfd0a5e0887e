// Shared images and font 0 (artwork and font loading to be filled in).
#include <QFont>
#include <QPixmap>

#include "Controls.h"

namespace {
QPixmap g_images[6];
QFont g_font0;
}  // namespace

void MakeImages() {}
const QPixmap& ImageByNumber(int image)
{
    static const QPixmap none;
    return image >= 0 && image < 6 ? g_images[image] : none;
}
void MakeFont0() { g_font0 = QFont("Tahoma", 16, QFont::Bold); }
const QFont& Font0() { return g_font0; }
