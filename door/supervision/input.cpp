// Key input and watchdogs (to be written).
#include "door/supervision/supervision.h"
#include "platform/platform.h"

bool InChat = false;

std::uint8_t DoorGetKey() { return ReadKey(); }
std::uint8_t ReadLocalKey() { return ReadKey(); }
void ResetSupervision() {}
