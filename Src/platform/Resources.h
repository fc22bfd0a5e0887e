// Platform look set up once at start-up: fonts, the numbered images, font 0
// and Qt's own Russian texts.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QString>

void MakeImages();  // images 0..5
const QPixmap& ImageByNumber(int image);
void MakeFont0();   // font 0: Tahoma 16 pt bold
const QFont& Font0();

// Makes "Tahoma" available: fontconfig's own, else Wine's metric-compatible
// files, else DejaVu Sans in its place. Then sets Tahoma 8 pt, the classic
// dialog font, as the application font. Returns the family really used.
QString InstallFonts();

// True when the family "Tahoma" is known (system or loaded files).
bool TahomaAvailable();

// Loads qtbase_ru.qm so that Qt's message boxes and colour chooser speak
// Russian. False when the file is missing; the program then runs in English
// button texts.
bool InstallQtTranslations();
