/* Counts the calls of snd_pcm_open in a program it is preloaded into
 * (LD_PRELOAD) and prints "pcm opens: N" at exit, to the file named by
 * COUNT_PCM_OUT (appended) or to standard error. */

#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static int opens;

static void report(void) {
    const char* path = getenv("COUNT_PCM_OUT");
    FILE* out = path ? fopen(path, "a") : stderr;
    if (!out) return;
    fprintf(out, "pcm opens: %d\n", opens);
    if (path) fclose(out);
}

int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
    static int (*real)(snd_pcm_t**, const char*, snd_pcm_stream_t, int);
    if (!real) {
        *(void**)&real = dlsym(RTLD_NEXT, "snd_pcm_open");
        atexit(report);
    }
    ++opens;
    return real(pcm, name, stream, mode);
}
