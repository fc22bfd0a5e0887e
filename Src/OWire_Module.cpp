/*
 * Holds the 1-Wire error code and search state, which OW_Init puts back to their starting values.
 */
#include "OWire_Module.h"

int32_t OW_LastError = 0;
OW_SearchStateRec OW_SearchState;

void OW_Init()
{
    OW_LastError = 0;
    OW_SearchState = OW_SearchStateRec{};
}

void OW_CloseAll() {}
