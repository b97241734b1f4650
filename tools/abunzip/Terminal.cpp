#include "Terminal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace abunzip {

namespace {

// The terminal, opened once; -1 when there is none.
int TerminalHandle()
{
    static const int handle = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    return handle;
}

void WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

bool ReadLine(int fd, std::string& line)
{
    line.clear();
    for (;;) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return !line.empty();
        if (c == '\n')
            return true;
        line += c;
    }
}

// Restores the terminal's echo on every way out, also when the prompt is interrupted.
volatile sig_atomic_t gEchoOff = 0;
struct termios gSaved;

void RestoreEcho()
{
    if (gEchoOff) {
        ::tcsetattr(TerminalHandle(), TCSANOW, &gSaved);
        gEchoOff = 0;
    }
}

void OnSignal(int signal)
{
    RestoreEcho();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

bool HaveTerminal()
{
    return TerminalHandle() >= 0;
}

bool AskLine(const std::string& prompt, std::string& answer)
{
    const int fd = TerminalHandle();
    if (fd < 0)
        return false;
    WriteAll(fd, prompt);
    return ReadLine(fd, answer);
}

bool AskSecret(const std::string& prompt, std::string& answer)
{
    const int fd = TerminalHandle();
    if (fd < 0)
        return false;
    // The echo goes off before the prompt shows: what is typed once it is there is neither
    // shown nor discarded with the input that came before it.
    const bool canHide = ::tcgetattr(fd, &gSaved) == 0;
    void (*oldInt)(int) = SIG_DFL;
    void (*oldTerm)(int) = SIG_DFL;
    if (canHide) {
        struct termios quiet = gSaved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        oldInt = std::signal(SIGINT, OnSignal);
        oldTerm = std::signal(SIGTERM, OnSignal);
        gEchoOff = 1;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    WriteAll(fd, prompt);
    const bool ok = ReadLine(fd, answer);
    if (canHide) {
        RestoreEcho();
        std::signal(SIGINT, oldInt);
        std::signal(SIGTERM, oldTerm);
    }
    return ok;
}

}  // namespace abunzip
