// Numbers of the main window's controls that the program reads or writes,
// without the window code: the role tables and the alarms use them too.
#pragma once

// Controls the program reads or writes after the window is built.
enum MainControl : int {
    MainVentTemp = 2,
    MainVentLimit = 3,
    MainCondenserTemp = 6,
    MainCondenserLimit = 7,
    MainPulseLamp = 11,  // "Пульсирующий сигнал"
    MainColumnTemp = 16,
    MainColumnLimit = 17,
    MainHeadsPwm = 23,
    MainStillTemp = 43,
    MainStillLimit = 44,
    MainWashTemp = 51,
    MainWashLimitMax = 52,
    MainWashLimitMin = 54,
    MainGraph = 61,
    MainMessageList = 62,
    MainControlCount = 63,
};
