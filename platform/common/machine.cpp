// The PC's hardware seam: the I/O port bus, the interrupt vector table,
// the processor's interrupt flag.
//
// Until the UART and interrupt-controller models sit on the bus, every
// port reads 0xFF (nothing answers) and writes go nowhere.
#include "platform/common/host.h"
#include "platform/platform.h"

namespace {

InterruptHandler Vectors[256];
bool InterruptsEnabled = true;

}  // namespace

std::uint8_t PortIn(std::uint16_t) { return 0xFF; }

void PortOut(std::uint16_t, std::uint8_t) {}

InterruptHandler GetInterruptVector(std::uint8_t Vector) { return Vectors[Vector]; }

void SetInterruptVector(std::uint8_t Vector, InterruptHandler Handler) { Vectors[Vector] = Handler; }

void DisableInterrupts() { InterruptsEnabled = false; }

void EnableInterrupts() { InterruptsEnabled = true; }
