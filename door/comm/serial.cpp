// The serial port driver (to be written): until then no port opens.
#include "door/comm/comm.h"

bool PortOpen = false;
bool CtsFlow = true;
bool XonXoffFlow = true;
std::atomic<bool> XoffPaused{false};
std::uint16_t SecondPic = 0;
std::uint16_t UartBase = 0;
std::uint16_t IrqVector = 0;
std::uint16_t PicMaskBit = 0;
std::uint16_t PicBase = 0;
std::atomic<std::uint16_t> RingHead{0};
std::atomic<std::uint16_t> RingTail{0};
std::uint8_t ReceiveRing[1024];

void ComOpen(std::int16_t) {}
void ComClose() {}
void ComSetLine(std::int32_t, std::int16_t, std::int16_t, std::int16_t) {}
void ComSetSpeed(std::int32_t) {}
void ComSetFormat(std::int16_t, std::int16_t, std::int16_t) {}
void ComSetFifo(std::int16_t) {}
bool ComCharWaiting() { return false; }
std::uint8_t ComReadChar() { return 255; }
void ComSendChar(std::uint8_t) {}
bool CarrierDetected() { return true; }
void ComInterrupt() {}
