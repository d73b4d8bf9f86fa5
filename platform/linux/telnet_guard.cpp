// A telnet subnegotiation longer than libtelnet's buffer (16 KiB, far more
// than any real one: NAWS, TTYPE and NEW-ENVIRON take a few dozen bytes)
// is cut: libtelnet reports the overflow and hands the rest of it on as
// data, which is dropped here up to the subnegotiation's end (IAC SE), so
// that it never reaches the door as keys. The subnegotiation itself is
// dropped whole; the data after its end passes as it is.
#include <cstddef>
#include <cstring>

#include <libtelnet.h>

#include "platform/linux/line_state.h"

bool TelnetEventPasses(TelnetGuard& Guard, const telnet_event_t& Event) {
  switch (Event.type) {
    case TELNET_EV_ERROR:
    case TELNET_EV_WARNING:
      // The library (0.21) leaves the error's code unset on this
      // warning, so its text tells.
      if (Event.error.msg != nullptr &&
          std::strstr(Event.error.msg, "subnegotiation buffer size limit") != nullptr)
        Guard.Cutting = true;
      return true;
    case TELNET_EV_IAC:
      if (Event.iac.cmd == TELNET_SE) Guard.Cutting = false;
      return true;
    case TELNET_EV_DATA: return !Guard.Cutting;
    default: return true;
  }
}
