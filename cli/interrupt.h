// Interruptions of a vizir run: SIGINT, SIGTERM and SIGHUP (Ctrl-C and Ctrl-Break on Windows).
//
// The first one asks every save in progress to stop (vizir::RequestCancel): files in flight
// are abandoned and their temporary files removed, no new file starts, and the command ends
// with the status 128 + the signal's number (130 for Ctrl-C). System calls are not restarted
// after it, and on Linux every thread blocked in one (an open of a FIFO, a read or write of a
// pipe) is interrupted at once and then every 50 ms (with SIGALRM) until the program ends. A second
// one ends the program at once with that status; the anonymous temporary files of saves vanish with
// the process, a named temporary file (".NAME.XXXXXX.tmp", on file systems without anonymous files)
// stays.
#pragma once

namespace vizir::cli {

// Installs the handlers, except for a signal that is ignored already (nohup); safe to call
// more than once.
void InstallInterruptHandlers();

// The number of the first signal received, 0 while none was.
int InterruptSignal();

// "SIGINT", "SIGTERM", "SIGHUP", "Ctrl-Break" or "a signal".
const char* InterruptName(int signal);

}  // namespace vizir::cli
