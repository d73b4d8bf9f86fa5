// The serial port driver: one 8250/16450/16550 UART at a time, driven
// through its registers (names and bits of the 16550 data sheet), with an
// interrupt handler of its own that fills a 1024-byte receive ring, and
// sending by polling the line status.
//
// The ring is single-producer, single-consumer: the handler writes the
// bytes and RingTail, the door's thread writes RingHead, each index one
// atomic access, so reading the ring needs no lock. Interrupts are disabled
// only around the vector swap with the MCR, IER and mask changes, the
// divisor and LCR writes, and the single THR write.
//
// Choices where the hardware leaves room:
//  - a byte that arrives while 1023 wait is dropped and counted in
//    RingDropped; the waiting bytes are kept;
//  - after XON or XOFF the handler goes on emptying the UART, so no byte
//    is left in the FIFO without an interrupt to fetch it;
//  - on a port that is not open, ComSendChar sends nothing and
//    CarrierDetected reports a carrier, neither touching a port;
//  - ComSendChar reads the tick counter only once a wait begins: a byte
//    that the UART takes at once needs no clock.
#include <cassert>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "platform/platform.h"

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
std::atomic<std::uint32_t> RingDropped{0};

namespace {

// UART registers, by offset from UartBase.
inline constexpr std::uint16_t ComRegRbr = 0;  // in: receiver buffer register
inline constexpr std::uint16_t ComRegThr = 0;  // out: transmitter holding register
inline constexpr std::uint16_t ComRegIer = 1;  // in/out: interrupt enable register
inline constexpr std::uint16_t ComRegIir = 2;  // in: interrupt identification register
inline constexpr std::uint16_t ComRegFcr = 2;  // out: FIFO control register
inline constexpr std::uint16_t ComRegLcr = 3;  // in/out: line control register
inline constexpr std::uint16_t ComRegMcr = 4;  // in/out: modem control register
inline constexpr std::uint16_t ComRegLsr = 5;  // in: line status register
inline constexpr std::uint16_t ComRegMsr = 6;  // in: modem status register

// The divisor latch, at offsets 0 and 1 while LCR's DLAB is set.
inline constexpr std::uint16_t ComRegDll = 0;  // in/out: divisor latch, low byte
inline constexpr std::uint16_t ComRegDlm = 1;  // in/out: divisor latch, high byte

inline constexpr std::uint8_t ComIerReceived = 0x01;  // interrupt on received data
inline constexpr std::uint8_t ComIirIdMask = 0x07;    // bits 0-2 of IIR
inline constexpr std::uint8_t ComIirReceived = 0x04;  // received data (also 0x0C, time-out)
inline constexpr std::uint8_t ComFcrOff = 0x00;
inline constexpr std::uint8_t ComFcrTrigger1 = 0x01;   // FIFO on, trigger at 1 byte
inline constexpr std::uint8_t ComFcrTrigger4 = 0x41;   // FIFO on, trigger at 4 bytes
inline constexpr std::uint8_t ComFcrTrigger8 = 0x81;   // FIFO on, trigger at 8 bytes
inline constexpr std::uint8_t ComFcrTrigger14 = 0xC1;  // FIFO on, trigger at 14 bytes
inline constexpr std::uint8_t ComLcrTwoStopBits = 0x04;
inline constexpr std::uint8_t ComLcrOddParity = 0x08;   // parity on
inline constexpr std::uint8_t ComLcrEvenParity = 0x18;  // parity on, even
inline constexpr std::uint8_t ComLcrDlab = 0x80;        // divisor latch access
inline constexpr std::uint8_t ComMcrDtr = 0x01;
inline constexpr std::uint8_t ComMcrRts = 0x02;
inline constexpr std::uint8_t ComMcrOut2 = 0x08;  // lets the UART's interrupt reach the controller
inline constexpr std::uint8_t ComLsrDr = 0x01;    // data ready
inline constexpr std::uint8_t ComLsrThre = 0x20;  // transmitter can take a byte
inline constexpr std::uint8_t ComMsrCts = 0x10;   // clear to send
inline constexpr std::uint8_t ComMsrDcd = 0x80;   // carrier detect

// The 8259 interrupt controllers.
inline constexpr std::uint16_t ComPicMaster = 0x20;  // command port; mask register at +1
inline constexpr std::uint16_t ComPicSlave = 0xA0;
inline constexpr std::uint8_t ComPicEoi = 0x20;      // non-specific end of interrupt

inline constexpr std::uint8_t ComXon = 0x11;
inline constexpr std::uint8_t ComXoff = 0x13;
inline constexpr std::uint16_t ComRingMask = 1023;
static_assert(sizeof(ReceiveRing) == ComRingMask + 1, "the ring's indices wrap with the mask");
inline constexpr std::uint32_t ComDivisorBase = 115200;
inline constexpr int ComSendBudget = 2160;  // tick changes: 120 seconds at 18 a second

struct ComPortEntry {
  std::uint16_t Base;
  std::uint8_t Vector;
  std::uint8_t MaskBit;
};

// COM1 to COM4 with their standard interrupt lines (4, 3, 4, 3).
inline constexpr ComPortEntry ComPortTable[4] = {
    {0x3F8, 0x0C, 0x10}, {0x2F8, 0x0B, 0x08}, {0x3E8, 0x0C, 0x10}, {0x2E8, 0x0B, 0x08}};

InterruptHandler SavedVector = nullptr;

// The send budget of one ComSendChar, counted in changes of the tick
// counter from the first wait on.
struct SendBudget {
  bool Started = false;
  std::uint16_t Last = 0;
  int Left = ComSendBudget;
};

// One poll of a wait: false when the budget is used up.
bool PollWithin(SendBudget& Budget) {
  std::uint16_t Now = BiosTicks();
  if (!Budget.Started) {
    Budget.Started = true;
    Budget.Last = Now;
    return true;
  }
  if (Now == Budget.Last) return true;
  Budget.Last = Now;
  return --Budget.Left > 0;
}

std::uint16_t PicMask() { return static_cast<std::uint16_t>(PicBase + 1); }

// Puts a received byte into the ring; a full ring drops it.
void StoreReceived(std::uint8_t Byte) {
  std::uint16_t Tail = RingTail.load(std::memory_order_relaxed);
  std::uint16_t Next = static_cast<std::uint16_t>((Tail + 1) & ComRingMask);
  std::uint16_t Head = RingHead.load(std::memory_order_acquire);
  assert(Head <= ComRingMask && Tail <= ComRingMask);
  if (Next == Head) {
    RingDropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  ReceiveRing[Tail] = Byte;
  RingTail.store(Next, std::memory_order_release);
}

}  // namespace

// Opens a port 1-4: installs the handler, empties the ring, raises OUT2,
// RTS and DTR, enables the received-data interrupt and unmasks the line.
void ComOpen(std::int16_t Port) {
  if (PortOpen || Port < 1 || Port > 4) return;
  const ComPortEntry& Entry = ComPortTable[Port - 1];
  SecondPic = IrqOverride > 7 ? 1 : 0;
  PicBase = IrqOverride > 7 ? ComPicSlave : ComPicMaster;
  UartBase = Entry.Base;
  if (IrqOverride == 0) {
    IrqVector = Entry.Vector;
    PicMaskBit = Entry.MaskBit;
  } else {
    IrqVector = static_cast<std::uint16_t>(IrqOverride <= 7 ? IrqOverride + 0x08 : IrqOverride + 0x68);
    PicMaskBit = static_cast<std::uint16_t>(1u << (IrqOverride % 8));
  }
  PortIn(UartBase + ComRegRbr);
  PortIn(UartBase + ComRegIir);
  DisableInterrupts();
  SavedVector = GetInterruptVector(static_cast<std::uint8_t>(IrqVector));
  SetInterruptVector(static_cast<std::uint8_t>(IrqVector), ComInterrupt);
  RingHead.store(0);
  RingTail.store(0);
  PortOut(UartBase + ComRegMcr,
          static_cast<std::uint8_t>(PortIn(UartBase + ComRegMcr) | ComMcrOut2 | ComMcrRts | ComMcrDtr));
  PortOut(UartBase + ComRegIer, ComIerReceived);
  PortOut(PicMask(), static_cast<std::uint8_t>(PortIn(PicMask()) & ~PicMaskBit));
  EnableInterrupts();
  ComSetFifo(14);
  PortOpen = true;
}

// Closes the port: FIFO off, line masked, interrupts off at the UART, OUT2
// and RTS off, the old vector back. DTR stays on so the modem keeps the call.
void ComClose() {
  if (!PortOpen) return;
  PortOpen = false;
  ComSetFifo(0);
  DisableInterrupts();
  PortOut(PicMask(), static_cast<std::uint8_t>(PortIn(PicMask()) | PicMaskBit));
  PortOut(UartBase + ComRegIer, 0);
  PortOut(UartBase + ComRegMcr, static_cast<std::uint8_t>(PortIn(UartBase + ComRegMcr) & ~ComMcrOut2));
  SetInterruptVector(static_cast<std::uint8_t>(IrqVector), SavedVector);
  EnableInterrupts();
  PortOut(UartBase + ComRegMcr, static_cast<std::uint8_t>(PortIn(UartBase + ComRegMcr) & ~ComMcrRts));
}

// Sets the speed and the character format of an open port.
void ComSetLine(std::int32_t Speed, std::int16_t DataBits, std::int16_t Parity,
                std::int16_t StopBits) {
  if (!PortOpen) return;
  ComSetSpeed(Speed);
  ComSetFormat(DataBits, Parity, StopBits);
}

// Writes the divisor for a speed; 0 leaves it as it is.
void ComSetSpeed(std::int32_t Speed) {
  if (Speed == 0) return;
  auto Divisor = static_cast<std::uint16_t>(static_cast<std::int32_t>(ComDivisorBase) / Speed);
  DisableInterrupts();
  std::uint8_t Lcr = PortIn(UartBase + ComRegLcr);
  PortOut(UartBase + ComRegLcr, static_cast<std::uint8_t>(Lcr | ComLcrDlab));
  PortOut(UartBase + ComRegDll, static_cast<std::uint8_t>(Divisor & 0xFF));
  PortOut(UartBase + ComRegDlm, static_cast<std::uint8_t>(Divisor >> 8));
  PortOut(UartBase + ComRegLcr, Lcr);
  EnableInterrupts();
}

// Writes LCR for data bits 5-8, parity 0 none, 1 even, 2 odd, stop bits
// 1-2; any other value leaves LCR as it is.
void ComSetFormat(std::int16_t DataBits, std::int16_t Parity, std::int16_t StopBits) {
  if (Parity < 0 || Parity > 2 || DataBits < 5 || DataBits > 8 || StopBits < 1 || StopBits > 2)
    return;
  auto Value = static_cast<std::uint8_t>(DataBits - 5);
  if (StopBits == 2) Value |= ComLcrTwoStopBits;
  if (Parity == 2) Value |= ComLcrOddParity;
  if (Parity == 1) Value |= ComLcrEvenParity;
  DisableInterrupts();
  PortOut(UartBase + ComRegLcr, Value);
  EnableInterrupts();
}

// Switches the 16550's FIFO on with a trigger level of 1, 4, 8 or 14
// bytes, or off for any other value; the clear bits are never set.
void ComSetFifo(std::int16_t TriggerLevel) {
  std::uint8_t Fcr = ComFcrOff;
  switch (TriggerLevel) {
    case 1: Fcr = ComFcrTrigger1; break;
    case 4: Fcr = ComFcrTrigger4; break;
    case 8: Fcr = ComFcrTrigger8; break;
    case 14: Fcr = ComFcrTrigger14; break;
    default: break;
  }
  PortOut(UartBase + ComRegFcr, Fcr);
}

// True when the ring holds a byte.
bool ComCharWaiting() {
  return RingHead.load(std::memory_order_relaxed) != RingTail.load(std::memory_order_acquire);
}

// The oldest byte of the ring, or 255 when it is empty.
std::uint8_t ComReadChar() {
  std::uint16_t Head = RingHead.load(std::memory_order_relaxed);
  std::uint16_t Tail = RingTail.load(std::memory_order_acquire);
  assert(Head <= ComRingMask && Tail <= ComRingMask);
  if (Head == Tail) return 255;
  std::uint8_t Byte = ReceiveRing[Head];
  RingHead.store(static_cast<std::uint16_t>((Head + 1) & ComRingMask), std::memory_order_release);
  return Byte;
}

// Sends one byte when CTS, XON and the transmitter allow, within a budget
// of 2160 tick changes for the CTS and transmitter waits; else drops it.
void ComSendChar(std::uint8_t Byte) {
  if (!PortOpen) return;
  SendBudget Budget;
  PortOut(UartBase + ComRegMcr,
          static_cast<std::uint8_t>(PortIn(UartBase + ComRegMcr) | ComMcrOut2 | ComMcrRts | ComMcrDtr));
  // Each pass of a wait that finds nothing ends with IdleHalt: it sleeps
  // until the line has news (CTS, a byte from the caller, the carrier,
  // room in the transmitter), a signal, or the next tick.
  if (CtsFlow)
    while (!(PortIn(UartBase + ComRegMsr) & ComMsrCts)) {
      if (!PollWithin(Budget)) return;
      IdleHalt();
    }
  // The caller's XOFF holds the byte until any other byte or the carrier's
  // loss; this wait has no limit of its own.
  if (XonXoffFlow)
    while (XoffPaused.load(std::memory_order_acquire) && (PortIn(UartBase + ComRegMsr) & ComMsrDcd))
      IdleHalt();
  while (!(PortIn(UartBase + ComRegLsr) & ComLsrThre)) {
    if (!PollWithin(Budget)) return;
    IdleHalt();
  }
  DisableInterrupts();
  PortOut(UartBase + ComRegThr, Byte);
  EnableInterrupts();
}

// True while the modem reports a carrier; a port that is not open reports
// one without asking the UART.
bool CarrierDetected() {
  if (!PortOpen) return true;
  return (PortIn(UartBase + ComRegMsr) & ComMsrDcd) != 0;
}

// The UART's interrupt: empties the receiver into the ring, takes XON and
// XOFF out of the stream, and ends the interrupt at the controllers.
void ComInterrupt() {
  if ((PortIn(UartBase + ComRegIir) & ComIirIdMask) == ComIirReceived) {
    do {
      std::uint8_t Byte = PortIn(UartBase + ComRegRbr);
      if (XonXoffFlow && Byte == ComXoff) {
        XoffPaused.store(true, std::memory_order_release);
      } else if (XonXoffFlow && Byte == ComXon) {
        XoffPaused.store(false, std::memory_order_release);
      } else {
        XoffPaused.store(false, std::memory_order_release);
        StoreReceived(Byte);
      }
    } while (PortIn(UartBase + ComRegLsr) & ComLsrDr);
  }
  if (SecondPic == 1) PortOut(ComPicSlave, ComPicEoi);
  PortOut(ComPicMaster, ComPicEoi);
}
