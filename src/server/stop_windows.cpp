// Windows: a console control handler writes the stop note and cancels the serving thread's
// blocked read of standard input (mcp/input_windows.cpp reads the note then).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "server/stop.h"

namespace tessaly::server {
namespace {

int gStopWrite = -1;
int gStopRead = -1;
HANDLE gServingThread = nullptr;

const char* eventName(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return "Ctrl+C";
    case CTRL_BREAK_EVENT:
      return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
      return "the console closing";
    case CTRL_LOGOFF_EVENT:
      return "log-off";
    default:
      return "shutdown";
  }
}

BOOL WINAPI onControl(DWORD event) {
  const std::string why = std::string("serving cancelled by ") + eventName(event);
  (void)::_write(gStopWrite, why.data(), static_cast<unsigned>(why.size()));
  // A cancel only ends a read already under way: the serving thread may be between its look at
  // the note and its next read. Cancel again until it has taken the note (for at most 2 s).
  const HANDLE note = reinterpret_cast<HANDLE>(::_get_osfhandle(gStopRead));
  DWORD waiting = 1;
  for (int i = 0; i < 200 && waiting > 0; ++i) {
    ::CancelSynchronousIo(gServingThread);
    ::Sleep(10);
    if (!::PeekNamedPipe(note, nullptr, 0, nullptr, &waiting, nullptr)) break;
  }
  // For the console closing, log-off and shutdown, Windows ends the process when the handler
  // returns: give the serving thread time to finish.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    ::Sleep(4000);
  }
  return TRUE;
}

}  // namespace

int WatchStop() {
  int fds[2];
  if (::_pipe(fds, 256, _O_BINARY | _O_NOINHERIT) != 0) return -1;
  gStopWrite = fds[1];
  gStopRead = fds[0];
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                    &gServingThread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  ::SetConsoleCtrlHandler(onControl, TRUE);
  return fds[0];
}

}  // namespace tessaly::server
