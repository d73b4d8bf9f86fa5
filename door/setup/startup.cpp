// The door layer's start-up and shutdown.
//
// DoorStartUp runs before the program's own sequence: it arms DoorShutdown
// for every end, reads the configuration and the drop file, takes the
// interrupt-line argument, opens the serial port, records the start time
// and prepares the local screen with its status lines. DoorShutdown runs
// exactly once, however the program ends.
#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"

std::int16_t IrqFromText(const ShortText& Text) {
  static constexpr NumberForm InterruptLine{.DollarHex = true, .Low16 = true};
  std::int32_t Irq = 0;
  if (!ConvertNumber(TextView(Text), InterruptLine, Irq)) return 0;
  return static_cast<std::int16_t>(Irq);
}

void DoorStartUp() {
  SetExitProcedure(DoorShutdown);
  ReadDoorConfig();
  ConsoleSelect(Caller.BaudRate != 0 ? Caller.ComPort : 0);

  std::string_view Name = TextView(Caller.UserName);
  TextAssign(Caller.FirstName, Name.substr(0, Name.find(' ')));

  if (DoorArgCount() >= 2) {
    IrqOverride = IrqFromText(MakeText(ArgText(2)));
    if (IrqOverride < 0 || IrqOverride > 15) {
      static constexpr std::string_view Message = "\a\a\xFE ERROR: Invalid Nonstandard IRQ!\r\n";
      ConsoleWriteStandard(Message.data(), Message.size());
      LogSetupFailure("ERROR: Invalid Nonstandard IRQ!");
      DosExit(0);
    }
  }

  // The far end of the caller's port (a modem, a socket, standard I/O) and
  // the interrupt line its UART is jumpered to.
  if (Caller.BaudRate != 0) {
    if (const char* Problem = OpenCallerLine(Caller.ComPort, IrqOverride)) SetupFailure(Problem);
  }
  ComOpen(Caller.ComPort);
  ComSetLine(Config.LockedBaud != 0 ? Config.LockedBaud : Caller.BaudRate, 8, 0, 1);
  LogStart();

  StartCallScreen();
}

void StartCallScreen() {
  std::uint16_t Hundredths;
  DosGetTime(StartTime.Hour, StartTime.Minute, StartTime.Second, Hundredths);

  ConsoleSetRetraceWait(false);
  TextAttr = 7;
  ConsoleSetWindow(1, 1, ScreenColumns, ScreenRows);
  ConsoleClearWindow();
  ConsoleSetWindow(1, 1, ScreenColumns, DoorWindowBottom);
  StatusLine(true);
}

void DoorShutdown() {
  LogExit(DosExitCode());
  DoorSetColor(7, 0);
  ComClose();
  TextAttr = 7;
  ConsoleSetWindow(1, DoorStatusTop, ScreenColumns, ScreenRows);
  ConsoleClearWindow();
}
