/* Starts a program and watches the X server every millisecond until its window,
 * found by its title, is mapped and then painted; prints both times in
 * milliseconds from the start. "Painted" is the first poll at which a pixel of
 * the window's top left 8 x 8 corner differs from the root's colour below it
 * before the window came: the X server must run with a plain root (Xvfb -br).
 * Usage: first_paint TITLE PROGRAM [ARGUMENT...]   (status 1 after 30 s without a paint) */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int ignore_errors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error; /* a window may go between the query and the next request */
    return 0;
}

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The mapped top-level window titled title, or 0. */
static Window find_window(Display* display, const char* title) {
    Window root_return, parent, *children = NULL, found = 0;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = NULL;
        XWindowAttributes attributes;
        if (XFetchName(display, children[i], &name) && name && strcmp(name, title) == 0 &&
            XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable)
            found = children[i];
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

static int painted(Display* display, Window window, unsigned long root_pixel) {
    XImage* image = XGetImage(display, window, 0, 0, 8, 8, AllPlanes, ZPixmap);
    if (!image) return 0;
    int differs = 0;
    for (int y = 0; y < 8 && !differs; ++y)
        for (int x = 0; x < 8 && !differs; ++x) differs = XGetPixel(image, x, y) != root_pixel;
    XDestroyImage(image);
    return differs;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: first_paint TITLE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "first_paint: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    XImage* root = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap);
    const unsigned long root_pixel = root ? XGetPixel(root, 0, 0) : 0;
    if (root) XDestroyImage(root);

    const double start = now_ms();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    double mapped = -1, first_paint = -1;
    Window window = 0;
    const struct timespec step = {0, 1000000};
    while (first_paint < 0 && now_ms() - start < 30000) {
        if (!window) {
            window = find_window(display, argv[1]);
            if (window) mapped = now_ms() - start;
        }
        if (window && painted(display, window, root_pixel)) first_paint = now_ms() - start;
        if (waitpid(child, NULL, WNOHANG) == child) break;
        nanosleep(&step, NULL);
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    XCloseDisplay(display);
    if (first_paint < 0) {
        fprintf(stderr, "first_paint: no painted window \"%s\"\n", argv[1]);
        return 1;
    }
    printf("%.1f %.1f\n", mapped, first_paint);
    return 0;
}
