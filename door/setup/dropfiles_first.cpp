// Drop files, first group (to be written).
#include "door/setup/setup.h"

void ReadDoorSys() {}
void ReadDorinfoDef() {}
void ReadCallinfoBbs() {}
void ReadSfdoorsDat() {}
std::int16_t PortFromText(const ShortText&) { return 0; }
