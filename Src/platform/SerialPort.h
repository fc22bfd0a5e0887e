// Serial port interface below the 1-Wire driver (filled in by the driver work).
#pragma once
class SerialPort;
