// Internal to server: how the serving process learns that it must stop (stop_posix.cpp,
// stop_windows.cpp).
#pragma once

namespace tessaly::server {

// Prepares the process for serving on standard input and output and returns the read end of a
// pipe that receives one line naming the cause when the process is asked to stop, or -1 when
// none can be made. POSIX: SIGINT and SIGTERM are blocked in every thread and awaited by one,
// which, when the process has not ended 3 s after writing the note (it is held outside serving,
// for instance in a start-up step), logs "server error: <note> (the server did not stop by
// itself; ended)" and ends it with status 1; SIGPIPE and SIGXFSZ are ignored. Windows: a console
// control handler takes Ctrl+C, Ctrl+Break, closing the console, log-off and shutdown. Called once,
// by the main thread, before any other thread starts.
int WatchStop();

}  // namespace tessaly::server
