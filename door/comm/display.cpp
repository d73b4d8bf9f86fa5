// File display (to be written).
#include "door/comm/comm.h"

void DisplayFile(const ShortText&, bool) {}
