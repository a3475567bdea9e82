/* An ALSA capture device that delivers a 997 Hz sine as fast as it is read:
 * hours of audio in seconds, each sample computed from its frame's number,
 * so a recording of it can be checked sample by sample anywhere. (ALSA's
 * file plugin over a pipe cannot stand in: where the pipe holds less than a
 * read asks, it still reports the whole read, and the rest of the buffer is
 * whatever it held before.) Loaded through an external PCM definition:
 *
 *   pcm_type.quillet_sine { lib "/path/libquillet_sine_pcm.so" }
 *   pcm.!default { type quillet_sine }
 *
 * Every opening starts at frame 0. The amplitude is 16384 on every channel,
 * the sample of frame n is round(16384 * sin(2 pi 997 n / rate)).
 */

#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#define FREQUENCY 997
#define AMPLITUDE 16384

struct sine_pcm {
    snd_pcm_ioplug_t io;
    int fd;          /* always readable: input is always there */
    int16_t* period; /* one second: 997 Hz is whole periods in a second at any rate */
    unsigned int rate;
    uint64_t frame; /* the next frame to deliver */
};

static int sine_start(snd_pcm_ioplug_t* io) {
    (void)io;
    return 0;
}

static int sine_stop(snd_pcm_ioplug_t* io) {
    (void)io;
    return 0;
}

/* A buffer all but one period full, whatever was read: the reader never waits. */
static snd_pcm_sframes_t sine_pointer(snd_pcm_ioplug_t* io) {
    return (snd_pcm_sframes_t)((io->appl_ptr + io->buffer_size - io->period_size) %
                               io->buffer_size);
}

static int sine_prepare(snd_pcm_ioplug_t* io) {
    struct sine_pcm* sine = io->private_data;
    if (sine->rate != io->rate) {
        free(sine->period);
        sine->period = malloc(sizeof(int16_t) * io->rate);
        if (!sine->period) return -ENOMEM;
        for (unsigned int i = 0; i < io->rate; i++)
            sine->period[i] = (int16_t)lrint(AMPLITUDE * sin(2 * M_PI * FREQUENCY * i / io->rate));
        sine->rate = io->rate;
    }
    sine->frame = 0;
    return 0;
}

static snd_pcm_sframes_t sine_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                       snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    struct sine_pcm* sine = io->private_data;
    for (unsigned int c = 0; c < io->channels; c++) {
        const snd_pcm_channel_area_t* area = &areas[c];
        char* base = (char*)area->addr + (area->first + area->step * offset) / 8;
        const unsigned int step = area->step / 8;
        uint64_t frame = sine->frame;
        for (snd_pcm_uframes_t i = 0; i < size; i++, frame++)
            *(int16_t*)(base + i * step) = sine->period[frame % sine->rate];
    }
    sine->frame += size;
    return (snd_pcm_sframes_t)size;
}

static int sine_close(snd_pcm_ioplug_t* io) {
    struct sine_pcm* sine = io->private_data;
    close(sine->fd);
    free(sine->period);
    free(sine);
    return 0;
}

static const snd_pcm_ioplug_callback_t sine_callback = {
    .start = sine_start,
    .stop = sine_stop,
    .pointer = sine_pointer,
    .transfer = sine_transfer,
    .prepare = sine_prepare,
    .close = sine_close,
};

static int sine_constraints(snd_pcm_ioplug_t* io) {
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED,
                                          SND_PCM_ACCESS_RW_NONINTERLEAVED};
    static const unsigned int format[] = {SND_PCM_FORMAT_S16};
    int error;
    if ((error = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
        (error = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, format)) < 0 ||
        (error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
        (error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0 ||
        (error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256,
                                                 1 << 20)) < 0 ||
        (error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0)
        return error;
    return 0;
}

SND_PCM_PLUGIN_DEFINE_FUNC(quillet_sine) {
    (void)root;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* entry = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(entry, &id) < 0) continue;
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
            continue;
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
    struct sine_pcm* sine = calloc(1, sizeof *sine);
    if (!sine) return -ENOMEM;
    sine->fd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
    if (sine->fd < 0) {
        free(sine);
        return -errno;
    }
    sine->io.version = SND_PCM_IOPLUG_VERSION;
    sine->io.name = "quillet test sine";
    sine->io.callback = &sine_callback;
    sine->io.private_data = sine;
    sine->io.poll_fd = sine->fd;
    sine->io.poll_events = POLLIN;
    int error = snd_pcm_ioplug_create(&sine->io, name, stream, mode);
    if (error < 0) {
        close(sine->fd);
        free(sine);
        return error;
    }
    if ((error = sine_constraints(&sine->io)) < 0) {
        snd_pcm_ioplug_delete(&sine->io);
        return error;
    }
    *pcmp = sine->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(quillet_sine)
