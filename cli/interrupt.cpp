#include "cli/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "bmpfile/bmp_save.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vizir::cli {
namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Only async-signal-safe calls: lock-free atomics and std::_Exit.
void Received(int signal) {
    int none = 0;
    if (!received.compare_exchange_strong(none, signal)) std::_Exit(128 + none);
    vizir::RequestCancel();
}

#if defined(_WIN32)
constexpr int kCtrlBreak = 21;

BOOL WINAPI ConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT) {
        Received(SIGINT);
        return TRUE;
    }
    if (event == CTRL_BREAK_EVENT) {
        Received(kCtrlBreak);
        return TRUE;
    }
    return FALSE;
}
#else
extern "C" void OnSignal(int signal) {
    Received(signal);
}
#endif

}  // namespace

void InstallInterruptHandlers() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(ConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Reads and writes go on after the handler; the cancel request stops them.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the caller ignores (nohup, a background job of a script) stays ignored.
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
#endif
}

int InterruptSignal() {
    return received.load();
}

const char* InterruptName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
#if defined(_WIN32)
        case kCtrlBreak:
            return "Ctrl-Break";
#else
        case SIGHUP:
            return "SIGHUP";
#endif
        default:
            return "a signal";
    }
}

}  // namespace vizir::cli
