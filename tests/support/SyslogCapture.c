/* Preloaded into the program by whole-program tests: every syslog message is
 * appended to the file QUILLET_TEST_SYSLOG names, one line each, after the
 * wall-clock time in milliseconds, so a test reads the event log and when
 * each line was written. */
#define _GNU_SOURCE
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <time.h>

void vsyslog(int priority, const char* format, va_list args) {
    (void)priority;
    const char* path = getenv("QUILLET_TEST_SYSLOG");
    if (!path) return;
    FILE* file = fopen(path, "a");
    if (!file) return;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    fprintf(file, "%lld ", (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000);
    vfprintf(file, format, args);
    fputc('\n', file);
    fclose(file);
}

void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}

void __syslog_chk(int priority, int flag, const char* format, ...) {
    (void)flag;
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}
