// Window 2 "Настроки LPT порта": opening it, filling it from the settings and
// reading them back, its handler, and how its address field reads.
#pragma once

#include <cstdint>
#include <string>

struct WinEvent;

// Opens the window, or brings it up when it is open.
void OpenLptWindow();
void FillLptWindow();
// False, with nothing stored, when two functions share a pin.
bool ReadLptWindow();
void LptWindowHandler(const WinEvent& e);

// The address field's text as a port address: leading blanks and tabs, an
// optional sign, then decimal digits, "$" and hex digits or "%" and binary
// digits, up to the first character that does not fit; no digits give 0.
// The low 16 bits of the (possibly negated) number are the address.
uint16_t ReadLptAddress(const std::string& text);
