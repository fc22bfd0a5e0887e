// Window 1 "Основные настройки программы": opening it, filling it from the
// settings and reading them back, the colour swatch and its handler.
#pragma once

#include <cstdint>

struct WinEvent;

// Opens the window, or brings it up when it is open (unapplied edits stay);
// tab -1 means no tab choice, else one of SetTabLog, SetTabGraph, SetTabNetwork.
void OpenSettingsWindow(int tab);
void FillSettingsWindow();
void ReadSettingsWindow();
// The swatch control of window shows colour (a Graph.Color value).
void FillSwatch(int window, int control, int32_t colour);
void SettingsWindowHandler(const WinEvent& e);
