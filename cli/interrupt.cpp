#include "cli/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "bmpfile/save_controls.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#if defined(__linux__)
#include <fcntl.h>
#include <sys/syscall.h>
#endif
#endif

namespace vizir::cli {
namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free);

#if defined(__linux__)
// Sends `signal` to every other thread of the process, so that whichever of them is blocked in
// a system call (an open of a FIFO, a read of a pipe) returns from it with EINTR and sees the
// cancel request. Only raw system calls: this runs inside a signal handler.
void WakeOtherThreads(int signal) {
    const int folder = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    const pid_t process = ::getpid();
    const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
    alignas(8) char entries[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, folder, entries, sizeof entries);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            unsigned short length = 0;
            __builtin_memcpy(&length, entries + at + 16, sizeof length);
            const char* name = entries + at + 19;
            at += length;
            if (length == 0) break;
            pid_t thread = 0;
            bool number = *name != '\0';
            for (const char* c = name; *c != '\0'; ++c) {
                if (*c < '0' || *c > '9') number = false;
                thread = thread * 10 + (*c - '0');
            }
            if (number && thread != self) ::syscall(SYS_tgkill, process, thread, signal);
        }
    }
    ::close(folder);
}
#endif

#if !defined(_WIN32)
// SIGALRM: the timer's, passed on to the other threads; a passed-on copy only interrupts.
extern "C" void OnNudge(int, siginfo_t* info, void*) {
#if defined(__linux__)
    const int saved = errno;
    const bool passedOn = info && info->si_code == SI_TKILL && info->si_pid == ::getpid();
    if (!passedOn) WakeOtherThreads(SIGALRM);
    errno = saved;
#else
    (void)info;
#endif
}

// Once a cancel is requested, every thread blocked in a system call is interrupted at once and
// then every 50 ms until the process ends: the thread the signal reached may not be the one
// that waits, stdio goes on writing after a write that a signal cut short, and a signal can
// come just before a thread starts to wait.
void StartNudging() {
    struct sigaction action {};
    action.sa_sigaction = OnNudge;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    if (sigaction(SIGALRM, &action, nullptr) != 0) return;
#if defined(__linux__)
    WakeOtherThreads(SIGALRM);
#endif
    struct itimerval every {};
    every.it_interval.tv_usec = 50000;
    every.it_value.tv_usec = 50000;
    setitimer(ITIMER_REAL, &every, nullptr);
}
#endif

// Only async-signal-safe calls: lock-free atomics, raw system calls and std::_Exit.
void Received(int signal) {
    int none = 0;
    if (!received.compare_exchange_strong(none, signal)) std::_Exit(128 + none);
    vizir::RequestCancel();
#if !defined(_WIN32)
    StartNudging();
#endif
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
    const int saved = errno;
    Received(signal);
    errno = saved;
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
    // No SA_RESTART: a system call that blocks (opening a FIFO no one reads, reading a pipe no
    // one writes) returns with EINTR, which every save and load takes for the cancel.
    action.sa_flags = 0;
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
