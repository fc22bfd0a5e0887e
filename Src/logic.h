// Timer ticks and the small lookups over the global records.
#pragma once

#include "ConstStruct.h"

void MainTick();
void FastTick();
void AutoSaveTick();
