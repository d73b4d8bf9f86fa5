// The four PC serial ports: a 16550A UART each, modelled on the
// National Semiconductor PC16550D data sheet (register names and bits as
// it gives them). Each UART talks to four things only: its line (bytes in,
// bytes out, the speed and format), the modem's lines (CTS, DSR, RI, DCD
// in; DTR, RTS out), its interrupt line, and the clock LineClock gives.
//
// The transmitter hands a byte from THR to the line as soon as the line
// can take it; while it cannot (a full socket buffer, a caller who stopped
// reading), THR stays full and LSR's THRE stays off. The receiver holds
// one byte (RBR) or, with the FIFO on, sixteen, and raises received data
// at the trigger level or, below it, after four character times without a
// byte in or out (the character time-out), or at once when the line says
// that its far end has nothing more on the way (UartLineIdle). IIR is
// worked out in one place,
// UpdateInterrupt, which every register access that changes state ends by
// calling; MCR's OUT2 gates the interrupt output onto the card's line.
//
// Deliberate deviations:
//  - the line never overruns the receiver: a byte that finds no room stays
//    on the line (UartReceive says so) until the receiver has room;
//  - no loopback (MCR bit 4 is stored and does nothing), no parity,
//    framing or break errors (the lines deliver bytes, not bits);
//  - the transmitter FIFO is the line's own buffer: THRE and TEMT go
//    together;
//  - the character time-out comes early when the line is idle, since a
//    host's far end tells what a wire cannot: that no byte is on its way.
// The state of each UART is kept once, guarded by the processor; the
// invariants it lives by are checked with assert.
#include <atomic>
#include <cassert>
#include <climits>

#include "platform/common/machine.h"


namespace {

constexpr int UartFifoSize = 16;
constexpr int UartStandardLines[UartCount] = {4, 3, 4, 3};
// The divisor the BIOS programs at start (2400 bit/s) and its format (8N1).
constexpr std::uint16_t UartDivisorAtStart = 48;
constexpr std::uint8_t UartLcrAtStart = 0x03;
// A modem is on every port, switched on and idle: CTS and DSR, no carrier.
constexpr std::uint8_t UartMsrAtStart = ModemCts | ModemDsr;

// Everything is guarded by the processor. IER, LCR, MCR, LSR, MSR and SCR
// are kept in UartRegisters (Reg, SetReg), where the bus may read them
// without it.
struct Uart {
  std::uint8_t Dll = UartDivisorAtStart & 0xFF, Dlm = UartDivisorAtStart >> 8;
  std::uint8_t Iir = UartIirNone;
  bool FifoOn = false;
  std::uint8_t Trigger = 1;
  std::uint8_t Received[UartFifoSize];
  int ReceivedHead = 0, ReceivedCount = 0;
  bool ThrFull = false;
  std::uint8_t Thr = 0;
  bool ThreInterrupt = false;   // THRE is pending as an interrupt source
  bool TimeoutPending = false;  // the character time-out indication
  std::uint64_t LastActivity = 0;  // a byte went into or out of the receiver
  bool Output = false;  // INTRPT, gated by OUT2
  std::uint16_t FormatDivisor = 0;  // what the line was last told
  std::uint8_t FormatLcr = 0xFF;
};

Uart Uarts[UartCount];

// The registers at power-on: LCR as the BIOS leaves it, THR empty, the
// modem's lines; IER, MCR and SCR clear.
constexpr std::uint64_t RegistersAtStart =
    std::uint64_t{UartLcrAtStart} << (8 * UartRegLcr) |
    std::uint64_t{UartLsrThre | UartLsrTemt} << (8 * UartRegLsr) |
    std::uint64_t{UartMsrAtStart} << (8 * UartRegMsr);
constexpr std::uint64_t WordAtStart = RegistersAtStart | UartQuietOffsets(RegistersAtStart);
// The interrupt line each card is jumpered to.
int JumperedLine[UartCount] = {UartStandardLines[0], UartStandardLines[1], UartStandardLines[2],
                               UartStandardLines[3]};

std::uint16_t Divisor(const Uart& Chip) {
  return static_cast<std::uint16_t>(Chip.Dll | (Chip.Dlm << 8));
}

int IndexOf(const Uart& Chip) { return static_cast<int>(&Chip - Uarts); }

// A register kept in UartRegisters.
std::uint8_t Reg(const Uart& Chip, int Offset) {
  return static_cast<std::uint8_t>(UartRegisters[IndexOf(Chip)].load(std::memory_order_relaxed) >>
                                   (8 * Offset));
}

// Changes one; only the holder of the processor writes the word, so a
// load and a store do.
void SetReg(Uart& Chip, int Offset, std::uint8_t Value) {
  std::atomic<std::uint64_t>& Word = UartRegisters[IndexOf(Chip)];
  std::uint64_t Mask = std::uint64_t{0xFF} << (8 * Offset);
  std::uint64_t Bits = std::uint64_t{Value} << (8 * Offset);
  std::uint64_t Registers = (Word.load(std::memory_order_relaxed) & ~Mask & ~std::uint64_t{0xFF}) | Bits;
  Word.store(Registers | UartQuietOffsets(Registers), std::memory_order_release);
}

// What the UART lives by: the receiver FIFO never holds more than it
// can, and its indices stay inside it.
void CheckInvariants([[maybe_unused]] const Uart& Chip) {
  assert(Chip.ReceivedCount >= 0 && Chip.ReceivedCount <= (Chip.FifoOn ? UartFifoSize : 1));
  assert(Chip.ReceivedHead >= 0 && Chip.ReceivedHead < UartFifoSize);
  assert(((Reg(Chip, UartRegLsr) & UartLsrDr) != 0) == (Chip.ReceivedCount > 0));
  assert(Chip.ThrFull == !(Reg(Chip, UartRegLsr) & UartLsrThre));
}

int TriggerLevel(std::uint8_t Fcr) {
  switch (Fcr & UartFcrTriggerMask) {
    case 0x00: return 1;
    case 0x40: return 4;
    case 0x80: return 8;
    default: return 14;
  }
}

bool ReceivedDataAvailable(const Uart& Chip) {
  return Chip.FifoOn ? Chip.ReceivedCount >= Chip.Trigger : Chip.ReceivedCount > 0;
}

// Drives the card's interrupt line: the OR of every UART jumpered to it.
void DriveLine(int Line) {
  bool Raised = false;
  for (int Index = 0; Index < UartCount; ++Index)
    if (JumperedLine[Index] == Line && Uarts[Index].Output) Raised = true;
  PicSetLine(Line, Raised);
}

// Works out IIR from IER and the UART's state, by priority, and drives
// the interrupt output; every state change ends here.
void UpdateInterrupt(Uart& Chip) {
  int Index = static_cast<int>(&Chip - Uarts);
  std::uint8_t Ier = Reg(Chip, UartRegIer), Lsr = Reg(Chip, UartRegLsr), Msr = Reg(Chip, UartRegMsr);
  std::uint8_t Iir = UartIirNone;
  if ((Ier & UartIerElsi) && (Lsr & UartLsrErrors))
    Iir = UartIirLineStatus;
  else if ((Ier & UartIerErbfi) && ReceivedDataAvailable(Chip))
    Iir = UartIirReceived;
  else if ((Ier & UartIerErbfi) && Chip.TimeoutPending)
    Iir = UartIirTimeout;
  else if ((Ier & UartIerEtbei) && Chip.ThreInterrupt)
    Iir = UartIirThre;
  else if ((Ier & UartIerEdssi) && (Msr & UartMsrDeltas))
    Iir = UartIirModemStatus;
  Chip.Iir = static_cast<std::uint8_t>(Iir | (Chip.FifoOn ? UartIirFifosOn : 0));
  bool Output = (Iir & UartIirNone) == 0 && (Reg(Chip, UartRegMcr) & UartMcrOut2);
  if (Output != Chip.Output) {
    Chip.Output = Output;
    DriveLine(JumperedLine[Index]);
  }
  CheckInvariants(Chip);
}

void SetLsrBits(Uart& Chip, std::uint8_t Set, std::uint8_t Clear) {
  SetReg(Chip, UartRegLsr, static_cast<std::uint8_t>((Reg(Chip, UartRegLsr) & ~Clear) | Set));
}

// THR moves to the line when the line can take it.
void Transmit(int Index) {
  Uart& Chip = Uarts[Index];
  if (!Chip.ThrFull || !LineCanSend(Index)) return;
  LineSend(Index, Chip.Thr);
  Chip.ThrFull = false;
  Chip.ThreInterrupt = true;
  SetLsrBits(Chip, UartLsrThre | UartLsrTemt, 0);
}

void TellFormat(int Index) {
  Uart& Chip = Uarts[Index];
  std::uint8_t Lcr = Reg(Chip, UartRegLcr);
  if (Lcr & UartLcrDlab) return;
  if (Divisor(Chip) == Chip.FormatDivisor && Lcr == Chip.FormatLcr) return;
  Chip.FormatDivisor = Divisor(Chip);
  Chip.FormatLcr = Lcr;
  LineSetFormat(Index, Chip.FormatDivisor, Lcr);
}

void ClearReceiver(Uart& Chip) {
  Chip.ReceivedHead = 0;
  Chip.ReceivedCount = 0;
  Chip.TimeoutPending = false;
  SetLsrBits(Chip, 0, UartLsrDr);
}

std::uint8_t ReadReceiver(int Index) {
  Uart& Chip = Uarts[Index];
  std::uint8_t Byte = 0;
  if (Chip.ReceivedCount > 0) {
    Byte = Chip.Received[Chip.ReceivedHead];
    Chip.ReceivedHead = (Chip.ReceivedHead + 1) % UartFifoSize;
    --Chip.ReceivedCount;
    Chip.LastActivity = LineClock();
    if (Chip.ReceivedCount == 0) SetLsrBits(Chip, 0, UartLsrDr);
    LineReceiverRead(Index);
  }
  Chip.TimeoutPending = false;
  return Byte;
}

std::uint8_t ReadIir(Uart& Chip) {
  std::uint8_t Iir = Chip.Iir;
  // Reading IIR while it reports THRE clears that source.
  if ((Iir & 0x0F) == UartIirThre) Chip.ThreInterrupt = false;
  return Iir;
}

void WriteFcr(Uart& Chip, std::uint8_t Value) {
  bool On = (Value & UartFcrEnable) != 0;
  // Switching the FIFOs on or off empties them, as does the reset bit.
  if (On != Chip.FifoOn || (Value & UartFcrClearReceive)) ClearReceiver(Chip);
  Chip.FifoOn = On;
  Chip.Trigger = static_cast<std::uint8_t>(TriggerLevel(Value));
}

void WriteMcr(int Index, std::uint8_t Value) {
  Uart& Chip = Uarts[Index];
  std::uint8_t Old = Reg(Chip, UartRegMcr);
  Value &= UartMcrMask;
  SetReg(Chip, UartRegMcr, Value);
  constexpr std::uint8_t ModemBits = ModemDtr | ModemRts;
  if ((Old ^ Value) & ModemBits) LineSetModemControl(Index, Value & ModemBits);
}

void WriteThr(int Index, std::uint8_t Value) {
  Uart& Chip = Uarts[Index];
  Chip.Thr = Value;  // a byte written over a full THR replaces it, as on the chip
  Chip.ThrFull = true;
  Chip.ThreInterrupt = false;
  SetLsrBits(Chip, 0, UartLsrThre | UartLsrTemt);
  Transmit(Index);
}

}  // namespace

std::atomic<std::uint64_t> UartRegisters[UartCount] = {WordAtStart, WordAtStart, WordAtStart,
                                                       WordAtStart};

std::uint8_t UartRead(int Index, int Offset) {
  Uart& Chip = Uarts[Index];
  if ((Reg(Chip, UartRegLcr) & UartLcrDlab) && Offset == UartRegDll) return Chip.Dll;
  if ((Reg(Chip, UartRegLcr) & UartLcrDlab) && Offset == UartRegDlm) return Chip.Dlm;
  std::uint8_t Value = 0xFF;
  switch (Offset) {
    case UartRegRbr: Value = ReadReceiver(Index); break;
    // These change nothing: no interrupt to work out again.
    case UartRegIer: return Reg(Chip, UartRegIer);
    case UartRegLcr: return Reg(Chip, UartRegLcr);
    case UartRegMcr: return Reg(Chip, UartRegMcr);
    case UartRegScr: return Reg(Chip, UartRegScr);
    case UartRegIir: Value = ReadIir(Chip); break;
    case UartRegLsr:
      Transmit(Index);
      Value = Reg(Chip, UartRegLsr);
      SetLsrBits(Chip, 0, UartLsrErrors);
      break;
    case UartRegMsr:
      Value = Reg(Chip, UartRegMsr);
      SetReg(Chip, UartRegMsr, Value & UartMsrLines);
      break;
    default: break;
  }
  UpdateInterrupt(Chip);
  return Value;
}

void UartWrite(int Index, int Offset, std::uint8_t Value) {
  Uart& Chip = Uarts[Index];
  // A byte for an empty THR whose emptiness is already noted, while the
  // line can take it: it passes straight on and no register changes (every
  // byte of a sender that waits for THRE).
  if (Offset == UartRegThr && !Chip.ThrFull && Chip.ThreInterrupt &&
      !(static_cast<std::uint8_t>(UartRegisters[Index].load(std::memory_order_relaxed) >>
                                  (8 * UartRegLcr)) &
        UartLcrDlab) &&
      LineCanSend(Index))
    return LineSend(Index, Value);
  if ((Reg(Chip, UartRegLcr) & UartLcrDlab) && Offset == UartRegDll) {
    Chip.Dll = Value;
    return;
  }
  if ((Reg(Chip, UartRegLcr) & UartLcrDlab) && Offset == UartRegDlm) {
    Chip.Dlm = Value;
    return;
  }
  switch (Offset) {
    case UartRegThr: WriteThr(Index, Value); break;
    case UartRegIer: {
      std::uint8_t Old = Reg(Chip, UartRegIer);
      SetReg(Chip, UartRegIer, Value & UartIerMask);
      // Enabling the THRE interrupt with THR empty raises it at once.
      if ((Value & UartIerEtbei) && !(Old & UartIerEtbei) && !Chip.ThrFull)
        Chip.ThreInterrupt = true;
      break;
    }
    case UartRegFcr: WriteFcr(Chip, Value); break;
    case UartRegLcr:
      SetReg(Chip, UartRegLcr, Value);
      TellFormat(Index);
      break;
    case UartRegMcr: WriteMcr(Index, Value); break;
    case UartRegScr: SetReg(Chip, UartRegScr, Value); break;
    default: break;  // LSR and MSR are read-only
  }
  UpdateInterrupt(Chip);
}

bool UartReceive(int Index, std::uint8_t Byte) {
  Uart& Chip = Uarts[Index];
  int Room = Chip.FifoOn ? UartFifoSize : 1;
  if (Chip.ReceivedCount >= Room) return false;
  Chip.Received[(Chip.ReceivedHead + Chip.ReceivedCount) % UartFifoSize] = Byte;
  ++Chip.ReceivedCount;
  Chip.LastActivity = LineClock();
  Chip.TimeoutPending = false;
  SetLsrBits(Chip, UartLsrDr, 0);
  UpdateInterrupt(Chip);
  return true;
}

std::size_t UartReceiveBytes(int Index, const std::uint8_t* Bytes, std::size_t Count) {
  Uart& Chip = Uarts[Index];
  int Room = (Chip.FifoOn ? UartFifoSize : 1) - Chip.ReceivedCount;
  std::size_t Took = Count < static_cast<std::size_t>(Room > 0 ? Room : 0)
                         ? Count
                         : static_cast<std::size_t>(Room > 0 ? Room : 0);
  if (Took == 0) return 0;
  for (std::size_t At = 0; At < Took; ++At)
    Chip.Received[(Chip.ReceivedHead + Chip.ReceivedCount++) % UartFifoSize] = Bytes[At];
  Chip.LastActivity = LineClock();
  Chip.TimeoutPending = false;
  SetLsrBits(Chip, UartLsrDr, 0);
  UpdateInterrupt(Chip);
  return Took;
}

std::uint64_t UartCharacterTime(int Index) {
  const Uart& Chip = Uarts[Index];
  std::uint8_t Lcr = Reg(Chip, UartRegLcr);
  std::uint64_t DataBits = 5 + (Lcr & UartLcrWordLength);
  // Bits in halves, for the 1.5 stop bits of a 5-bit word.
  std::uint64_t Halves = 2 * (1 + DataBits + ((Lcr & UartLcrParity) ? 1 : 0));
  if (Lcr & UartLcrStopBits)
    Halves += DataBits == 5 ? 3 : 4;
  else
    Halves += 2;
  // A latch of 0 is what the driver writes for a speed above 115200 bit/s
  // (115200 / speed rounds to 0). Counted as the chip's 65536 it would make
  // a character last 5.7 s and hold a caller's key in the FIFO for 23 s
  // before the time-out; the board asked for more than the chip can do,
  // so the line is timed at the chip's fastest, a latch of 1.
  std::uint64_t Latch = Divisor(Chip) == 0 ? 1 : Divisor(Chip);
  return Halves * Latch * 1000000000ull / (2 * 115200ull);
}

std::uint64_t UartDeadline(int Index) {
  const Uart& Chip = Uarts[Index];
  if (!Chip.FifoOn || Chip.ReceivedCount == 0 || Chip.TimeoutPending) return UINT64_MAX;
  return Chip.LastActivity + 4 * UartCharacterTime(Index);
}

void UartAdvance(int Index) {
  Uart& Chip = Uarts[Index];
  Transmit(Index);
  if (UartDeadline(Index) <= LineClock()) Chip.TimeoutPending = true;
  UpdateInterrupt(Chip);
}

void UartLineIdle(int Index) {
  Uart& Chip = Uarts[Index];
  if (!Chip.FifoOn || Chip.ReceivedCount == 0 || Chip.TimeoutPending) return;
  Chip.TimeoutPending = true;
  UpdateInterrupt(Chip);
}

void UartSetModemLines(int Index, std::uint8_t Lines) {
  Uart& Chip = Uarts[Index];
  std::uint8_t Msr = Reg(Chip, UartRegMsr);
  std::uint8_t Old = Msr & UartMsrLines;
  Lines &= UartMsrLines;
  std::uint8_t Changed = Old ^ Lines;
  std::uint8_t Deltas = Msr & UartMsrDeltas;
  if (Changed & ModemCts) Deltas |= UartMsrDcts;
  if (Changed & ModemDsr) Deltas |= UartMsrDdsr;
  if ((Old & ModemRi) && !(Lines & ModemRi)) Deltas |= UartMsrTeri;
  if (Changed & ModemDcd) Deltas |= UartMsrDdcd;
  SetReg(Chip, UartRegMsr, static_cast<std::uint8_t>(Lines | Deltas));
  UpdateInterrupt(Chip);
}

void UartSetInterruptLine(int Index, int Line) {
  if (Line == 0) Line = UartStandardLines[Index];
  if (Line == JumperedLine[Index]) return;
  int Old = JumperedLine[Index];
  JumperedLine[Index] = Line;
  DriveLine(Old);
  DriveLine(Line);
}

int UartInterruptLine(int Index) { return JumperedLine[Index]; }

void ResetUarts() {
  for (int Index = 0; Index < UartCount; ++Index) {
    Uart& Chip = Uarts[Index];
    SetReg(Chip, UartRegIer, 0);
    SetReg(Chip, UartRegLcr, UartLcrAtStart);
    SetReg(Chip, UartRegMcr, 0);
    SetReg(Chip, UartRegScr, 0);
    SetReg(Chip, UartRegLsr, UartLsrThre | UartLsrTemt);
    SetReg(Chip, UartRegMsr, UartMsrAtStart);
    Chip.Dll = UartDivisorAtStart & 0xFF;
    Chip.Dlm = UartDivisorAtStart >> 8;
    Chip.Iir = UartIirNone;
    Chip.FifoOn = false;
    Chip.Trigger = 1;
    Chip.ReceivedHead = Chip.ReceivedCount = 0;
    Chip.ThrFull = false;
    Chip.ThreInterrupt = false;
    Chip.TimeoutPending = false;
    Chip.LastActivity = 0;
    JumperedLine[Index] = UartStandardLines[Index];
    Chip.Output = false;
    Chip.FormatDivisor = 0;
    Chip.FormatLcr = 0xFF;
  }
  for (int Line = 0; Line < 16; ++Line) PicSetLine(Line, false);
}
