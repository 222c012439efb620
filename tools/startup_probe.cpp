// Starts a program on the current X display and reports, as one JSON line,
// how long it took until its first top-level window was mapped (from the
// X server's MapNotify, not by polling) and its memory a while later.
//
//   pellix_startup_probe SETTLE_SECONDS PROGRAM [ARGS...]
//
// Prints {"map_ms": ..., "rss_kb": ..., "pss_kb": ...}; map_ms is -1 when no
// window appeared within 30 s. The program is killed afterwards.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

long window_pid(Display* display, Window window) {
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None) return -1;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1 && format == 32) {
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
}

long smaps_value(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SETTLE_SECONDS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const int settle = std::atoi(argv[1]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const auto started = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    long map_ms = -1;
    const int fd = ConnectionNumber(display);
    while (map_ms < 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify) continue;
            // GTK sets the process id on its top-level windows before mapping them.
            if (window_pid(display, event.xmap.window) != child) continue;
            map_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                         .count();
            break;
        }
        if (map_ms >= 0) break;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        timeval wait{0, 100000};
        select(fd + 1, &fds, nullptr, nullptr, &wait);
    }
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    long rss = smaps_value(child, "Rss"), pss = smaps_value(child, "Pss");
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    std::printf("{\"map_ms\": %ld, \"rss_kb\": %ld, \"pss_kb\": %ld}\n", map_ms, rss, pss);
    XCloseDisplay(display);
    return 0;
}
