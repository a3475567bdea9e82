/* An ALSA control device that looks like a chosen sound card and logs every
 * write, so the mixer and the whole program can be run against real card
 * shapes without the hardware. Loaded by ALSA through an external control
 * definition (see ShapeCard.h for the configuration it takes):
 *
 *   ctl_type.quillet_shape { lib "/path/libquillet_shape_ctl.so" }
 *   ctl.!default {
 *     type quillet_shape
 *     shape "hda"            # a name from the shapes table below
 *     log "/tmp/writes.log"  # optional: one line per write, "NAME = V1 V2"
 *     state "/tmp/state"     # optional: the card's values, shared by every
 *                            # handle and process that names the file, as a
 *                            # card's are: each read reads it, each write
 *                            # changes it, and a change made by any of them
 *                            # is a value event on every handle
 *     reads "/tmp/reads"     # optional: the number of value reads so far, over
 *                            # every handle and process that names the file
 *     read_error 7           # the 7th value read fails with -EIO, once
 *     change_after 9         # after the 9th read another program sets
 *     change { "Line Capture Switch" "1 1" }  # these values (needs state)
 *     refuse { "Mic Capture Switch" "EBUSY" } # writes fail: EPERM, EBUSY, EIO
 *     server "/tmp/server"   # optional: the file's content at open is the
 *                            # server generation; once it changes, this
 *                            # handle fails like one whose server restarted
 *     init { "Capture Switch" "0 0" "Capture Volume" "98304 98304" }
 *   }
 *
 * Controls are named "NAME" or, beside others of that name, "NAME,INDEX"
 * (in init, the state and the log). Values given by init replace the shape's
 * defaults; a state file, when it exists, replaces both. A server file whose
 * content is "down" makes opens fail and open handles fail; an "opens" file
 * beside the log gets one line per open. Integer values are kept as written, also outside the
 * control's range (a sound server reports a boosted source that way).
 */

#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

/* The shapes table leaves a control's index, read-only flag and a shape's
 * generated inputs zero unless it names them. */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#define MAX_VALUES 2
#define MAX_ITEMS 10
#define MAX_CONTROLS 48
#define MAX_NAME 44

struct control_def {
    const char* name;
    int type; /* SND_CTL_ELEM_TYPE_* */
    unsigned int count;
    long min, max;
    const char* items[MAX_ITEMS]; /* enumerated: item names, NULL-terminated */
    long init[MAX_VALUES];
    unsigned int index; /* the control's index beside others of its name */
    int readonly;       /* read-only: writes are refused with -EPERM (and still logged) */
};

struct shape {
    const char* name;
    const char* card;
    struct control_def controls[MAX_CONTROLS];
    unsigned int inputs; /* more: "Input N Capture Volume/Switch" for N = 1..inputs */
};

#define INT SND_CTL_ELEM_TYPE_INTEGER
#define BOOL SND_CTL_ELEM_TYPE_BOOLEAN
#define ENUM SND_CTL_ELEM_TYPE_ENUMERATED

static const struct shape shapes[] = {
    /* HD-audio codec: the capture source is an "Input Source" enumeration;
     * "Capture" is the master of the recording path, "Mic Boost" a gain. */
    {"hda",
     "HDA Intel PCH",
     {{"Master Playback Volume", INT, 2, 0, 87, {0}, {60, 60}},
      {"Master Playback Switch", BOOL, 2, 0, 1, {0}, {1, 1}},
      {"Capture Volume", INT, 2, 0, 63, {0}, {40, 40}},
      {"Capture Switch", BOOL, 2, 0, 1, {0}, {1, 1}},
      {"Mic Boost Volume", INT, 2, 0, 3, {0}, {1, 1}},
      {"Input Source", ENUM, 1, 0, 0, {"Mic", "Line", "Front Mic", NULL}, {0, 0}},
      /* The second converter's path, which the default input does not use. */
      {"Capture Volume", INT, 2, 0, 63, {0}, {30, 30}, 1},
      {"Capture Switch", BOOL, 2, 0, 1, {0}, {1, 1}, 1},
      {"Input Source", ENUM, 1, 0, 0, {"Mic", "Line", "Front Mic", NULL}, {1, 0}, 1}}},
    /* A codec without a source enumeration: each input has its own capture
     * switch beside the master "Capture"; "Mic Boost" and "Digital" are
     * gains without a switch. */
    {"noenum",
     "Generic Codec",
     {{"Master Playback Volume", INT, 2, 0, 31, {0}, {25, 25}},
      {"Master Playback Switch", BOOL, 2, 0, 1, {0}, {1, 1}},
      {"Capture Volume", INT, 2, 0, 31, {0}, {20, 20}},
      {"Capture Switch", BOOL, 2, 0, 1, {0}, {1, 1}},
      {"Mic Capture Volume", INT, 1, 0, 31, {0}, {16, 0}},
      {"Mic Capture Switch", BOOL, 1, 0, 1, {0}, {1, 0}},
      {"Line Capture Volume", INT, 2, 0, 31, {0}, {10, 10}},
      {"Line Capture Switch", BOOL, 2, 0, 1, {0}, {0, 0}},
      {"Mic Boost Volume", INT, 1, 0, 3, {0}, {0, 0}},
      {"Digital Capture Volume", INT, 2, 0, 120, {0}, {60, 60}}}},
    /* A USB microphone: one mono capture element. */
    {"usb",
     "USB Microphone",
     {{"Mic Capture Volume", INT, 1, 0, 16, {0}, {12, 0}},
      {"Mic Capture Switch", BOOL, 1, 0, 1, {0}, {1, 0}}}},
    /* A sound server's control device: 100 % is 65536, more is allowed. */
    {"pulse",
     "PulseAudio",
     {{"Master Playback Volume", INT, 2, 0, 65536, {0}, {65536, 65536}},
      {"Master Playback Switch", BOOL, 1, 0, 1, {0}, {1, 0}},
      {"Capture Volume", INT, 2, 0, 65536, {0}, {65536, 65536}},
      {"Capture Switch", BOOL, 1, 0, 1, {0}, {1, 0}}}},
    /* An AC'97 codec: "Capture Source" makes its items one exclusive group
     * of capture switches, beside the master "Capture" switch; the
     * microphone also has a switch of its own. */
    {"ac97",
     "AC97 Audio",
     {{"Master Playback Volume", INT, 2, 0, 31, {0}, {20, 20}},
      {"Master Playback Switch", BOOL, 1, 0, 1, {0}, {1, 0}},
      {"Capture Source", ENUM, 2, 0, 0, {"Mic", "CD", "Line", "Mix", "Mix Mono", NULL}, {0, 0}},
      {"Capture Volume", INT, 2, 0, 15, {0}, {8, 8}},
      {"Capture Switch", BOOL, 1, 0, 1, {0}, {1, 0}},
      {"Mic Capture Volume", INT, 1, 0, 15, {0}, {10, 0}},
      {"Mic Capture Switch", BOOL, 1, 0, 1, {0}, {1, 0}}}},
    /* A codec whose inputs each have their own capture switch: the
     * microphone a mono gain with a stereo switch, the CD a gain of no range,
     * the auxiliary input a gain the driver does not let change; beside them
     * a master "Capture" and an "Auto Gain Control" switch. */
    {"switches",
     "Switched Codec",
     {{"Capture Volume", INT, 2, 0, 31, {0}, {20, 20}},
      {"Capture Switch", BOOL, 2, 0, 1, {0}, {1, 1}},
      {"Mic Capture Volume", INT, 1, 0, 31, {0}, {16, 0}},
      {"Mic Capture Switch", BOOL, 2, 0, 1, {0}, {1, 1}},
      {"Line Capture Volume", INT, 2, 0, 31, {0}, {10, 10}},
      {"Line Capture Switch", BOOL, 2, 0, 1, {0}, {0, 0}},
      {"CD Capture Volume", INT, 2, 5, 5, {0}, {5, 5}},
      {"CD Capture Switch", BOOL, 2, 0, 1, {0}, {0, 0}},
      {"Aux Capture Volume", INT, 2, 0, 31, {0}, {7, 7}, 0, 1},
      {"Aux Capture Switch", BOOL, 2, 0, 1, {0}, {0, 0}},
      {"Auto Gain Control", BOOL, 1, 0, 1, {0}, {1, 0}}}},
    /* An interface of twenty inputs, each with a mono gain and a switch;
     * the first is on. */
    {"many", "Twenty Inputs", {{NULL}}, 20},
    /* Inputs with switches of their own, the CD's fixed on by the driver. */
    {"fixed",
     "Fixed CD Codec",
     {{"Line Capture Volume", INT, 2, 0, 31, {0}, {10, 10}},
      {"Line Capture Switch", BOOL, 2, 0, 1, {0}, {0, 0}},
      {"CD Capture Volume", INT, 2, 0, 31, {0}, {12, 12}},
      {"CD Capture Switch", BOOL, 2, 0, 1, {0}, {1, 1}, 0, 1},
      {"Mic Capture Volume", INT, 1, 0, 31, {0}, {16, 0}},
      {"Mic Capture Switch", BOOL, 1, 0, 1, {0}, {1, 0}}}},
    /* A webcam's microphone: one gain, no switch, no source choice. */
    {"webcam", "USB Camera", {{"Mic Capture Volume", INT, 1, 0, 16, {0}, {12, 0}}}},
    /* Gains of their own for each input, one master switch over them. */
    {"gains",
     "Gain Codec",
     {{"Capture Switch", BOOL, 2, 0, 1, {0}, {1, 1}},
      {"Mic Capture Volume", INT, 1, 0, 31, {0}, {16, 0}},
      {"Line Capture Volume", INT, 2, 0, 31, {0}, {10, 10}}}},
    /* A microphone whose gain has no direction in its name, beside its
     * capture switch; the line input is named in full. */
    {"xvolume",
     "Old Codec",
     {{"Mic Volume", INT, 2, 0, 31, {0}, {16, 16}},
      {"Mic Capture Switch", BOOL, 2, 0, 1, {0}, {1, 1}},
      {"Line Capture Volume", INT, 2, 0, 31, {0}, {10, 10}},
      {"Line Capture Switch", BOOL, 2, 0, 1, {0}, {0, 0}}}},
    /* A source choice per channel, under the master gain and switch. */
    {"enum2",
     "Stereo Mux Codec",
     {{"Capture Volume", INT, 2, 0, 31, {0}, {20, 20}},
      {"Capture Switch", BOOL, 2, 0, 1, {0}, {1, 1}},
      {"Input Capture Enum", ENUM, 2, 0, 0, {"Mic", "Line", "CD", NULL}, {0, 0}}}},
    /* A source choice of a single input. */
    {"enum1",
     "One Input Codec",
     {{"Capture Volume", INT, 2, 0, 31, {0}, {20, 20}},
      {"Capture Switch", BOOL, 2, 0, 1, {0}, {1, 1}},
      {"Input Source", ENUM, 1, 0, 0, {"Mic", NULL}, {0, 0}}}},
    /* An AC'97 codec with its whole "Capture Source" list. */
    {"ac97full",
     "AC97 Full",
     {{"Capture Source",
       ENUM,
       2,
       0,
       0,
       {"Mic", "CD", "Video", "Aux", "Line", "Mix", "Mix Mono", "Phone", NULL},
       {2, 2}},
      {"Capture Volume", INT, 2, 0, 15, {0}, {8, 8}},
      {"Capture Switch", BOOL, 1, 0, 1, {0}, {1, 0}}}},
};

struct shape_ctl {
    snd_ctl_ext_t ext;
    const struct shape* shape;
    unsigned int count;
    struct control_def defs[MAX_CONTROLS];
    char names[MAX_CONTROLS][MAX_NAME]; /* of the generated inputs */
    long values[MAX_CONTROLS][MAX_VALUES];
    long reported[MAX_CONTROLS][MAX_VALUES]; /* as the last value events told */
    int refusal[MAX_CONTROLS];               /* the error a write gets, 0: none */
    char* log;
    char* state;
    char* server;
    char* reads;
    long read_error;   /* the read that fails, 0: none */
    long change_after; /* the read after which another program changes values */
    snd_config_t* change;
    char generation[64];
    int notify_fd;   /* readable once the state file changed (or own change, without one) */
    int pipe_fds[2]; /* without a state file */
};

static void read_generation(const char* path, char* text, size_t size) {
    FILE* file = fopen(path, "r");
    text[0] = '\0';
    if (!file) return;
    size_t got = fread(text, 1, size - 1, file);
    text[got] = '\0';
    fclose(file);
}

/* False once the server named at open has been replaced or is down. */
static int alive(const struct shape_ctl* ctl) {
    char now[64];
    if (!ctl->server) return 1;
    read_generation(ctl->server, now, sizeof now);
    return strcmp(now, ctl->generation) == 0 && strcmp(now, "down") != 0;
}

/* The name as init, the state and the log give it: "NAME" or "NAME,INDEX". */
static void full_name(const struct control_def* def, char* text, size_t size) {
    if (def->index)
        snprintf(text, size, "%s,%u", def->name, def->index);
    else
        snprintf(text, size, "%s", def->name);
}

static int find_control(const struct shape_ctl* ctl, const char* name, unsigned int index) {
    for (unsigned int i = 0; i < ctl->count; ++i)
        if (strcmp(ctl->defs[i].name, name) == 0 && ctl->defs[i].index == index) return (int)i;
    return -1;
}

static int find_full_name(const struct shape_ctl* ctl, const char* text) {
    char name[MAX_NAME];
    for (unsigned int i = 0; i < ctl->count; ++i) {
        full_name(&ctl->defs[i], name, sizeof name);
        if (strcmp(name, text) == 0) return (int)i;
    }
    return -1;
}

static void parse_values(const char* text, long* values) {
    char* end = NULL;
    for (int i = 0; i < MAX_VALUES && *text; ++i) {
        values[i] = strtol(text, &end, 10);
        if (end == text) break;
        text = end;
    }
}

/* Takes the values of the state file's lines ("NAME = V1 V2") from text. */
static void parse_state(struct shape_ctl* ctl, char* text) {
    for (char* line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) {
        char* equals = strstr(line, " = ");
        if (!equals) continue;
        *equals = '\0';
        int index = find_full_name(ctl, line);
        if (index >= 0) parse_values(equals + 3, ctl->values[index]);
    }
}

static void read_state_fd(struct shape_ctl* ctl, int fd) {
    char text[16384];
    ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return;
    text[got] = '\0';
    parse_state(ctl, text);
}

/* The card's values as the state file holds them now. */
static void load_state(struct shape_ctl* ctl) {
    int fd;
    if (!ctl->state || (fd = open(ctl->state, O_RDONLY | O_CLOEXEC)) < 0) return;
    flock(fd, LOCK_SH);
    read_state_fd(ctl, fd);
    close(fd);
}

static void print_values(FILE* file, const struct shape_ctl* ctl, unsigned int index) {
    const struct control_def* def = &ctl->defs[index];
    char name[MAX_NAME];
    full_name(def, name, sizeof name);
    fprintf(file, "%s =", name);
    for (unsigned int c = 0; c < def->count; ++c) fprintf(file, " %ld", ctl->values[index][c]);
    fputc('\n', file);
}

/* Sets control key (none when -1) to values over what the state file holds,
 * under the file's lock, and writes the file back; without a state file the
 * handle's own values change and its event pipe is woken. */
static int write_state(struct shape_ctl* ctl, int key, const long* values) {
    int fd;
    FILE* file;
    if (!ctl->state) {
        const char byte = 1;
        if (key >= 0) memcpy(ctl->values[key], values, sizeof ctl->values[0]);
        return write(ctl->pipe_fds[1], &byte, 1) < 0 && errno != EAGAIN ? -errno : 0;
    }
    if ((fd = open(ctl->state, O_RDWR | O_CREAT | O_CLOEXEC, 0644)) < 0) return -errno;
    flock(fd, LOCK_EX);
    read_state_fd(ctl, fd);
    if (key >= 0) memcpy(ctl->values[key], values, sizeof ctl->values[0]);
    if (ftruncate(fd, 0) < 0 || !(file = fdopen(fd, "w"))) {
        close(fd);
        return -EIO;
    }
    for (unsigned int i = 0; i < ctl->count; ++i) print_values(file, ctl, i);
    fclose(file);
    return 0;
}

/* The ordinal of this value read among all reads that share the counter
 * file; 0 without one. */
static long count_read(const struct shape_ctl* ctl) {
    char text[32] = {0};
    long n;
    int fd;
    if (!ctl->reads || (fd = open(ctl->reads, O_RDWR | O_CREAT | O_CLOEXEC, 0644)) < 0) return 0;
    flock(fd, LOCK_EX);
    if (pread(fd, text, sizeof text - 1, 0) < 0) text[0] = '\0';
    n = strtol(text, NULL, 10) + 1;
    snprintf(text, sizeof text, "%ld\n", n);
    if (ftruncate(fd, 0) < 0 || pwrite(fd, text, strlen(text), 0) < 0) n = 0;
    close(fd);
    return n;
}

/* Another program sets the values of the change list, as a mixer applet
 * would between two reads of ours; it is not one of our writes. */
static void change_elsewhere(struct shape_ctl* ctl) {
    snd_config_iterator_t i, next;
    if (!ctl->change) return;
    snd_config_for_each(i, next, ctl->change) {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* name = NULL;
        const char* text = NULL;
        long values[MAX_VALUES];
        if (snd_config_get_id(node, &name) < 0 || snd_config_get_string(node, &text) < 0) continue;
        int index = find_full_name(ctl, name);
        if (index < 0) continue;
        memcpy(values, ctl->values[index], sizeof values);
        parse_values(text, values);
        write_state(ctl, index, values);
    }
}

/* One line per write call: the values asked for, also when they change
 * nothing or the control refuses them ("NAME = V1 V2 (refused)"). */
static void log_write(const struct shape_ctl* ctl, unsigned int index, const long* values,
                      int refused) {
    FILE* file;
    char name[MAX_NAME];
    if (!ctl->log || !(file = fopen(ctl->log, "a"))) return;
    full_name(&ctl->defs[index], name, sizeof name);
    fprintf(file, "%s =", name);
    for (unsigned int c = 0; c < ctl->defs[index].count; ++c) fprintf(file, " %ld", values[c]);
    fputs(refused ? " (refused)\n" : "\n", file);
    fclose(file);
}

/* "NAME.opens" beside the log gets a line for each open of the card. */
static void log_open(const char* log) {
    char path[4096];
    FILE* file;
    if (!log) return;
    snprintf(path, sizeof path, "%s.opens", log);
    if ((file = fopen(path, "a"))) {
        fputs("open\n", file);
        fclose(file);
    }
}

static void free_ctl(struct shape_ctl* ctl) {
    if (ctl->notify_fd >= 0 && ctl->notify_fd != ctl->pipe_fds[0]) close(ctl->notify_fd);
    if (ctl->pipe_fds[0] >= 0) close(ctl->pipe_fds[0]);
    if (ctl->pipe_fds[1] >= 0) close(ctl->pipe_fds[1]);
    if (ctl->change) snd_config_delete(ctl->change);
    free(ctl->log);
    free(ctl->state);
    free(ctl->server);
    free(ctl->reads);
    free(ctl);
}

static void shape_close(snd_ctl_ext_t* ext) { free_ctl(ext->private_data); }

static int shape_elem_count(snd_ctl_ext_t* ext) {
    struct shape_ctl* ctl = ext->private_data;
    return (int)ctl->count;
}

static int shape_elem_list(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id) {
    struct shape_ctl* ctl = ext->private_data;
    if (offset >= ctl->count) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, ctl->defs[offset].name);
    snd_ctl_elem_id_set_index(id, ctl->defs[offset].index);
    return 0;
}

static snd_ctl_ext_key_t shape_find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id) {
    struct shape_ctl* ctl = ext->private_data;
    unsigned int numid = snd_ctl_elem_id_get_numid(id);
    if (numid > 0 && numid <= ctl->count) return numid - 1;
    int index = find_control(ctl, snd_ctl_elem_id_get_name(id), snd_ctl_elem_id_get_index(id));
    return index < 0 ? SND_CTL_EXT_KEY_NOT_FOUND : (snd_ctl_ext_key_t)index;
}

static int shape_get_attribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type,
                               unsigned int* acc, unsigned int* count) {
    struct shape_ctl* ctl = ext->private_data;
    if (key >= ctl->count) return -EINVAL;
    *type = ctl->defs[key].type;
    *acc = ctl->defs[key].readonly ? SND_CTL_EXT_ACCESS_READ : SND_CTL_EXT_ACCESS_READWRITE;
    *count = ctl->defs[key].count;
    return 0;
}

static int shape_get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax,
                                  long* istep) {
    struct shape_ctl* ctl = ext->private_data;
    if (key >= ctl->count) return -EINVAL;
    *imin = ctl->defs[key].min;
    *imax = ctl->defs[key].max;
    *istep = 1;
    return 0;
}

static unsigned int item_count(const struct control_def* def) {
    unsigned int n = 0;
    while (n < MAX_ITEMS && def->items[n]) ++n;
    return n;
}

static int shape_get_enumerated_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key,
                                     unsigned int* items) {
    struct shape_ctl* ctl = ext->private_data;
    if (key >= ctl->count) return -EINVAL;
    *items = item_count(&ctl->defs[key]);
    return 0;
}

static int shape_get_enumerated_name(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int item,
                                     char* name, size_t name_max_len) {
    struct shape_ctl* ctl = ext->private_data;
    if (key >= ctl->count || item >= item_count(&ctl->defs[key])) return -EINVAL;
    snprintf(name, name_max_len, "%s", ctl->defs[key].items[item]);
    return 0;
}

/* A value read: counted, failed when it is the chosen one, taken from the
 * shared state, and followed by the other program's change when it is the
 * read that change waits for. */
static int read_values(struct shape_ctl* ctl, snd_ctl_ext_key_t key, long* values) {
    const long n = count_read(ctl);
    if (!alive(ctl)) return -EBADFD;
    if (n > 0 && n == ctl->read_error) return -EIO;
    load_state(ctl);
    memcpy(values, ctl->values[key], sizeof ctl->values[0]);
    if (n > 0 && n == ctl->change_after) change_elsewhere(ctl);
    return 0;
}

static int shape_read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    struct shape_ctl* ctl = ext->private_data;
    long values[MAX_VALUES];
    int err = read_values(ctl, key, values);
    if (err < 0) return err;
    for (unsigned int c = 0; c < ctl->defs[key].count; ++c) value[c] = values[c];
    return 0;
}

static int shape_read_enumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    struct shape_ctl* ctl = ext->private_data;
    long values[MAX_VALUES];
    int err = read_values(ctl, key, values);
    if (err < 0) return err;
    for (unsigned int c = 0; c < ctl->defs[key].count; ++c) items[c] = (unsigned int)values[c];
    return 0;
}

/* Every write call is logged, also one that changes nothing: the log shows
 * what the program asked of the card. */
static int store(struct shape_ctl* ctl, snd_ctl_ext_key_t key, const long* given) {
    long values[MAX_VALUES] = {0};
    int changed = 0;
    if (!alive(ctl)) return -EBADFD;
    const int refusal = ctl->defs[key].readonly ? -EPERM : ctl->refusal[key];
    log_write(ctl, (unsigned int)key, given, refusal != 0);
    if (refusal) return refusal;
    load_state(ctl);
    for (unsigned int c = 0; c < ctl->defs[key].count; ++c) {
        values[c] = given[c];
        changed |= ctl->values[key][c] != values[c];
    }
    const int err = write_state(ctl, (int)key, values);
    return err < 0 ? err : changed;
}

static int shape_write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    return store(ext->private_data, key, value);
}

static int shape_write_enumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    long values[MAX_VALUES] = {0};
    struct shape_ctl* ctl = ext->private_data;
    for (unsigned int c = 0; c < ctl->defs[key].count; ++c) values[c] = items[c];
    return store(ctl, key, values);
}

static void shape_subscribe_events(snd_ctl_ext_t* ext, int subscribe) {
    (void)ext;
    (void)subscribe;
}

/* A value event for every control whose value changed since the handle's
 * last event, whoever changed it, as a card sends them; a handle whose
 * server went away reports that instead. */
static int shape_read_event(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* event_mask) {
    struct shape_ctl* ctl = ext->private_data;
    char drain[4096];
    if (!alive(ctl)) return -ENODEV;
    while (read(ctl->notify_fd, drain, sizeof drain) > 0) {
    }
    load_state(ctl);
    for (unsigned int key = 0; key < ctl->count; ++key) {
        if (!memcmp(ctl->reported[key], ctl->values[key], sizeof ctl->reported[0])) continue;
        memcpy(ctl->reported[key], ctl->values[key], sizeof ctl->reported[0]);
        snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_id_set_name(id, ctl->defs[key].name);
        snd_ctl_elem_id_set_index(id, ctl->defs[key].index);
        *event_mask = SND_CTL_EVENT_MASK_VALUE;
        return 1;
    }
    return -EAGAIN;
}

static const snd_ctl_ext_callback_t shape_callback = {
    .close = shape_close,
    .elem_count = shape_elem_count,
    .elem_list = shape_elem_list,
    .find_elem = shape_find_elem,
    .get_attribute = shape_get_attribute,
    .get_integer_info = shape_get_integer_info,
    .get_enumerated_info = shape_get_enumerated_info,
    .get_enumerated_name = shape_get_enumerated_name,
    .read_integer = shape_read_integer,
    .read_enumerated = shape_read_enumerated,
    .write_integer = shape_write_integer,
    .write_enumerated = shape_write_enumerated,
    .subscribe_events = shape_subscribe_events,
    .read_event = shape_read_event,
};

static char* string_of(snd_config_t* node) {
    const char* text = NULL;
    return snd_config_get_string(node, &text) < 0 ? NULL : strdup(text);
}

static void apply_init(struct shape_ctl* ctl, snd_config_t* init) {
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, init) {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* name = NULL;
        const char* text = NULL;
        if (snd_config_get_id(node, &name) < 0 || snd_config_get_string(node, &text) < 0) continue;
        int index = find_full_name(ctl, name);
        if (index >= 0) parse_values(text, ctl->values[index]);
    }
}

static int error_named(const char* text) {
    if (!strcmp(text, "EBUSY")) return -EBUSY;
    if (!strcmp(text, "EIO")) return -EIO;
    return -EPERM;
}

static void apply_refusals(struct shape_ctl* ctl, snd_config_t* refuse) {
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, refuse) {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* name = NULL;
        const char* text = NULL;
        if (snd_config_get_id(node, &name) < 0 || snd_config_get_string(node, &text) < 0) continue;
        int index = find_full_name(ctl, name);
        if (index >= 0) ctl->refusal[index] = error_named(text);
    }
}

/* The shape's fixed controls, then a volume and a switch per generated input. */
static void build_controls(struct shape_ctl* ctl) {
    const struct shape* shape = ctl->shape;
    while (ctl->count < MAX_CONTROLS && shape->controls[ctl->count].name) {
        ctl->defs[ctl->count] = shape->controls[ctl->count];
        ++ctl->count;
    }
    for (unsigned int n = 1; n <= shape->inputs && ctl->count + 2 <= MAX_CONTROLS; ++n) {
        const struct control_def volume = {NULL, INT, 1, 0, 31, {0}, {20, 0}, 0, 0};
        const struct control_def sw = {NULL, BOOL, 1, 0, 1, {0}, {n == 1, 0}, 0, 0};
        snprintf(ctl->names[ctl->count], MAX_NAME, "Input %u Capture Volume", n);
        ctl->defs[ctl->count] = volume;
        ctl->defs[ctl->count].name = ctl->names[ctl->count];
        ++ctl->count;
        snprintf(ctl->names[ctl->count], MAX_NAME, "Input %u Capture Switch", n);
        ctl->defs[ctl->count] = sw;
        ctl->defs[ctl->count].name = ctl->names[ctl->count];
        ++ctl->count;
    }
    for (unsigned int i = 0; i < ctl->count; ++i)
        memcpy(ctl->values[i], ctl->defs[i].init, sizeof ctl->values[0]);
}

SND_CTL_PLUGIN_DEFINE_FUNC(quillet_shape) {
    snd_config_iterator_t i, next;
    const char* shape_name = "hda";
    snd_config_t* init = NULL;
    snd_config_t* refuse = NULL;
    struct shape_ctl* ctl = calloc(1, sizeof *ctl);
    int err;
    (void)root;
    if (!ctl) return -ENOMEM;
    ctl->pipe_fds[0] = ctl->pipe_fds[1] = ctl->notify_fd = -1;
    snd_config_for_each(i, next, conf) {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* id = NULL;
        if (snd_config_get_id(node, &id) < 0) continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        if (!strcmp(id, "shape"))
            snd_config_get_string(node, &shape_name);
        else if (!strcmp(id, "log"))
            ctl->log = string_of(node);
        else if (!strcmp(id, "state"))
            ctl->state = string_of(node);
        else if (!strcmp(id, "server"))
            ctl->server = string_of(node);
        else if (!strcmp(id, "reads"))
            ctl->reads = string_of(node);
        else if (!strcmp(id, "init"))
            init = node;
        else if (!strcmp(id, "refuse"))
            refuse = node;
        else if (!strcmp(id, "read_error"))
            snd_config_get_integer(node, &ctl->read_error);
        else if (!strcmp(id, "change_after"))
            snd_config_get_integer(node, &ctl->change_after);
        else if (!strcmp(id, "change")) {
            if ((err = snd_config_copy(&ctl->change, node)) < 0) goto error;
        } else {
            SNDERR("Unknown field %s", id);
            err = -EINVAL;
            goto error;
        }
    }
    for (size_t s = 0; s < sizeof shapes / sizeof shapes[0]; ++s)
        if (!strcmp(shapes[s].name, shape_name)) ctl->shape = &shapes[s];
    if (!ctl->shape) {
        SNDERR("Unknown shape %s", shape_name);
        err = -EINVAL;
        goto error;
    }
    log_open(ctl->log);
    if (ctl->server) {
        read_generation(ctl->server, ctl->generation, sizeof ctl->generation);
        if (!strcmp(ctl->generation, "down")) {
            SNDERR("Unable to connect: the card's server is down");
            err = -ENODEV;
            goto error;
        }
    }
    build_controls(ctl);
    if (init) apply_init(ctl, init);
    if (refuse) apply_refusals(ctl, refuse);
    if (!ctl->state && pipe2(ctl->pipe_fds, O_NONBLOCK | O_CLOEXEC) < 0) {
        err = -errno;
        goto error;
    }
    if ((err = write_state(ctl, -1, NULL)) < 0) goto error;
    memcpy(ctl->reported, ctl->values, sizeof ctl->reported);
    ctl->notify_fd = ctl->pipe_fds[0];
    if (ctl->state) {
        ctl->notify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (ctl->notify_fd < 0 ||
            inotify_add_watch(ctl->notify_fd, ctl->state, IN_CLOSE_WRITE) < 0) {
            err = -errno;
            goto error;
        }
    }

    ctl->ext.version = SND_CTL_EXT_VERSION;
    ctl->ext.card_idx = 0;
    snprintf(ctl->ext.id, sizeof ctl->ext.id, "%s", ctl->shape->name);
    snprintf(ctl->ext.driver, sizeof ctl->ext.driver, "quillet_shape");
    snprintf(ctl->ext.name, sizeof ctl->ext.name, "%s", ctl->shape->card);
    snprintf(ctl->ext.longname, sizeof ctl->ext.longname, "%s", ctl->shape->card);
    snprintf(ctl->ext.mixername, sizeof ctl->ext.mixername, "%s", ctl->shape->card);
    ctl->ext.poll_fd = ctl->notify_fd;
    ctl->ext.callback = &shape_callback;
    ctl->ext.private_data = ctl;
    err = snd_ctl_ext_create(&ctl->ext, name, mode);
    if (err < 0) goto error;
    *handlep = ctl->ext.handle;
    return 0;

error:
    free_ctl(ctl);
    return err;
}

SND_CTL_PLUGIN_SYMBOL(quillet_shape)
