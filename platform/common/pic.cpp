// The PC/AT's two 8259A programmable interrupt controllers, as the BIOS
// leaves them: edge-triggered, fully nested, fixed priority (line 0 the
// highest), the slave at 0xA0 cascaded into the master's line 2, vectors
// 0x08-0x0F and 0x70-0x77. Follows the 8259A data sheet for the mask
// register (OCW1), end of interrupt (OCW2) and the register read select
// (OCW3).
//
// Deliberate deviations:
//  - the initialisation words (ICW1-ICW4) are taken and ignored: nothing
//    but the BIOS programs the vectors, and the model is built that way;
//  - a line that falls before the processor takes it withdraws its request
//    (the chip would answer with a spurious interrupt 7 instead);
//  - rotation, special mask and poll modes are not modelled.
#include "platform/common/machine.h"

std::uint16_t PicRequests = 0;

namespace {

// OCW2 and OCW3 command bytes at a command port.
constexpr std::uint8_t PicIcw1 = 0x10;           // bit 4: initialisation word 1
constexpr std::uint8_t PicOcw3 = 0x08;           // bit 3 (bit 4 clear): OCW3
constexpr std::uint8_t PicOcw2EoiMask = 0xE0;    // OCW2 bits 5-7: R, SL, EOI
constexpr std::uint8_t PicOcw2NonSpecific = 0x20;  // non-specific end of interrupt
constexpr std::uint8_t PicOcw2Specific = 0x60;   // specific end of interrupt, line in bits 0-2
constexpr std::uint8_t PicOcw2LevelMask = 0x07;
constexpr std::uint8_t PicOcw3ReadMask = 0x03;   // RR and RIS
constexpr std::uint8_t PicOcw3ReadIrr = 0x02;
constexpr std::uint8_t PicOcw3ReadIsr = 0x03;

constexpr int PicCascadeLine = 2;  // the master's line that carries the slave

// The masks the BIOS leaves: timer, keyboard and cascade open on the
// master; the real-time clock's line 8 and the cascade redirect 9 open on
// the slave.
constexpr std::uint8_t PicMasterMaskAtStart = 0xB8;
constexpr std::uint8_t PicSlaveMaskAtStart = 0xFC;

struct Pic8259 {
  std::uint8_t Irr = 0;    // interrupt request register: edges seen, not yet taken
  std::uint8_t Isr = 0;    // in-service register
  std::uint8_t Imr = 0;    // interrupt mask register: a set bit blocks the line
  std::uint8_t Lines = 0;  // the input levels, for edge detection
  bool ReadIsr = false;    // OCW3: the command port reads ISR instead of IRR
};

Pic8259 Master{0, 0, PicMasterMaskAtStart, 0, false};
Pic8259 Slave{0, 0, PicSlaveMaskAtStart, 0, false};

// Keeps PicRequests in step with the two IRRs.
void NoteRequests() { PicRequests = static_cast<std::uint16_t>(Master.Irr | Slave.Irr << 8); }

// The highest-priority line of one chip that would be handed on, given its
// requests, or -1. An in-service line blocks itself and every lower one.
int ChipPending(const Pic8259& Chip, std::uint8_t Requests) {
  for (int Level = 0; Level < 8; ++Level) {
    std::uint8_t Bit = static_cast<std::uint8_t>(1u << Level);
    if (Chip.Isr & Bit) return -1;
    if (Requests & Bit & ~Chip.Imr) return Level;
  }
  return -1;
}

int SlavePending() { return ChipPending(Slave, Slave.Irr); }

// The master's requests, with the slave's output on the cascade line.
std::uint8_t MasterRequests() {
  std::uint8_t Requests = Master.Irr;
  if (SlavePending() >= 0) Requests |= 1u << PicCascadeLine;
  return Requests;
}

void EndOfInterrupt(Pic8259& Chip, std::uint8_t Command) {
  if ((Command & PicOcw2EoiMask) == PicOcw2NonSpecific) {
    for (int Level = 0; Level < 8; ++Level)
      if (Chip.Isr & (1u << Level)) {
        Chip.Isr = static_cast<std::uint8_t>(Chip.Isr & ~(1u << Level));
        return;
      }
  } else if ((Command & PicOcw2EoiMask) == PicOcw2Specific) {
    Chip.Isr = static_cast<std::uint8_t>(Chip.Isr & ~(1u << (Command & PicOcw2LevelMask)));
  }
}

void WriteCommand(Pic8259& Chip, std::uint8_t Value) {
  if (Value & PicIcw1) return;
  if (Value & PicOcw3) {
    if ((Value & PicOcw3ReadMask) == PicOcw3ReadIrr) Chip.ReadIsr = false;
    if ((Value & PicOcw3ReadMask) == PicOcw3ReadIsr) Chip.ReadIsr = true;
    return;
  }
  EndOfInterrupt(Chip, Value);
}

void SetChipLine(Pic8259& Chip, int Level, bool Raised) {
  std::uint8_t Bit = static_cast<std::uint8_t>(1u << Level);
  bool Was = (Chip.Lines & Bit) != 0;
  if (Raised && !Was) Chip.Irr |= Bit;
  if (!Raised) Chip.Irr = static_cast<std::uint8_t>(Chip.Irr & ~Bit);
  Chip.Lines = static_cast<std::uint8_t>(Raised ? Chip.Lines | Bit : Chip.Lines & ~Bit);
}

}  // namespace

void PicSetLine(int Line, bool Raised) {
  if (Line < 0 || Line > 15) return;
  if (Line < 8)
    SetChipLine(Master, Line, Raised);
  else
    SetChipLine(Slave, Line - 8, Raised);
  NoteRequests();
}

int PicPending() {
  if (PicRequests == 0) return -1;
  int Level = ChipPending(Master, MasterRequests());
  if (Level != PicCascadeLine) return Level;
  int SlaveLevel = SlavePending();
  return SlaveLevel < 0 ? -1 : 8 + SlaveLevel;
}

void PicAcknowledge(int Line) {
  if (Line < 0 || Line > 15) return;
  if (Line < 8) {
    Master.Irr = static_cast<std::uint8_t>(Master.Irr & ~(1u << Line));
    Master.Isr |= static_cast<std::uint8_t>(1u << Line);
    NoteRequests();
    return;
  }
  Slave.Irr = static_cast<std::uint8_t>(Slave.Irr & ~(1u << (Line - 8)));
  Slave.Isr |= static_cast<std::uint8_t>(1u << (Line - 8));
  Master.Isr |= static_cast<std::uint8_t>(1u << PicCascadeLine);
  NoteRequests();
}

std::uint8_t PicVector(int Line) {
  return static_cast<std::uint8_t>(Line < 8 ? 0x08 + Line : 0x70 + Line - 8);
}

std::uint8_t PicRead(std::uint16_t Port) {
  switch (Port) {
    case PicMasterCommand: return Master.ReadIsr ? Master.Isr : MasterRequests();
    case PicMasterData: return Master.Imr;
    case PicSlaveCommand: return Slave.ReadIsr ? Slave.Isr : Slave.Irr;
    case PicSlaveData: return Slave.Imr;
    default: return 0xFF;
  }
}

void PicWrite(std::uint16_t Port, std::uint8_t Value) {
  switch (Port) {
    case PicMasterCommand: WriteCommand(Master, Value); break;
    case PicMasterData: Master.Imr = Value; break;
    case PicSlaveCommand: WriteCommand(Slave, Value); break;
    case PicSlaveData: Slave.Imr = Value; break;
    default: break;
  }
}

void ResetPics() {
  Master = Pic8259{};
  Slave = Pic8259{};
  Master.Imr = PicMasterMaskAtStart;
  Slave.Imr = PicSlaveMaskAtStart;
  NoteRequests();
}
