// The sysop's screen on a terminal (to be written): headless until then.
#include "platform/linux/linux.h"

bool ScreenOpen(int) { return false; }
void ScreenDraw() {}
bool ScreenKeyReady() { return false; }
std::uint8_t ScreenTakeKey() { return 0; }
int ScreenDescriptor() { return -1; }
void ScreenBell() {}
void ScreenSuspend() {}
void ScreenResume() {}
void ScreenClose() {}
void ScreenEmergencyRestore() {}
