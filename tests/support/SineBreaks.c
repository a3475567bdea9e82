/* Reads 16-bit little-endian stereo frames on standard input, a recording of
 * a pure sine of the frequency and rate given, and prints how many frames
 * break it: frames whose channels differ, or whose sample is not what the two
 * before it make of a sine (x[n] = 2 cos(w) x[n-1] - x[n-2], within the
 * rounding of 16-bit samples). Hours of audio in seconds, where a shell
 * loop over the samples would take hours.
 *
 *   sox take.wav -t raw - | quillet_sine_breaks 997 44100
 */

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s FREQUENCY RATE <frames\n", argv[0]);
        return 2;
    }
    const double k = 2 * cos(2 * M_PI * atof(argv[1]) / atof(argv[2]));
    static int16_t block[65536 * 2];
    uint64_t frames = 0, breaks = 0;
    double a = 0, b = 0;
    size_t got;
    while ((got = fread(block, 4, 65536, stdin)) > 0) {
        for (size_t i = 0; i < got; i++, frames++) {
            const double x = block[2 * i];
            if (block[2 * i + 1] != block[2 * i] || (frames >= 2 && fabs(x - (k * a - b)) > 4))
                breaks++;
            b = a;
            a = x;
        }
    }
    if (ferror(stdin)) {
        perror("quillet_sine_breaks");
        return 2;
    }
    printf("%llu %llu\n", (unsigned long long)breaks, (unsigned long long)frames);
    return 0;
}
