// Terminal probes (to be written): a local logon answers at once.
#include "door/comm/comm.h"

std::int16_t WaitRemoteChar(std::int16_t) { return -1; }
bool DetectAnsi() { return true; }
bool DetectRip() { return false; }
