// Platform look set up once at start-up: fonts and Qt's own Russian texts.
// The numbered images and font 0 are in Controls.h (MakeImages, MakeFont0).
#pragma once

#include <QString>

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
