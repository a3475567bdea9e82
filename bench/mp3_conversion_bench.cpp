// Times the program's WAV to MP3 conversion against a bare libmp3lame loop and the
// lame command line at the same settings, on the same file, in alternating rounds.
//
// Usage: mp3_conversion_bench INPUT.wav [ROUNDS]   (INPUT: 16-bit stereo 44100 Hz)

#include <lame.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mp3/cLameEncoder.h"
#include "platform/RaisedError.h"
#include "platform/posix/DlLibraryLoader.h"

namespace {

// The suffix keeps the three methods' results apart beside the input: "a.wav" with "bare" gives
// "a.wav.bare.mp3".
std::string outputPath(const std::string& input, const char* suffix) {
    return input + "." + suffix + ".mp3";
}

// Deletes an earlier round's result first, so each round starts without an output file. The loader
// is declared before the encoder that is built on it, and so is destroyed after it.
void convertWithProgram(const std::string& input) {
    const std::string output = outputPath(input, "quillet");
    std::remove(output.c_str());
    DlLibraryLoader loader;
    cLameEncoder encoder(loader);
    encoder.setEncodingPreset(LQP_NORMAL_QUALITY);
    encoder.setWavFile(input);
    encoder.setMp3File(output);
    encoder.Encode();
}

// Offset of the "data" chunk's contents, found by walking the chunks.
long dataOffset(FILE* file) {
    // The 12 bytes skipped here are the RIFF header; a shorter file gives -1.
    unsigned char header[12];
    if (std::fread(header, 1, 12, file) != 12) return -1;
    unsigned char chunk[8];
    while (std::fread(chunk, 1, 8, file) == 8) {
        // Chunk sizes are little-endian: bytes 0, 1, 0, 0 make 256.
        const long size =
            chunk[4] | chunk[5] << 8 | chunk[6] << 16 | static_cast<long>(chunk[7]) << 24;
        // The stream is left at the first sample, and convertWithBareLoop reads on from there
        // without seeking.
        if (std::memcmp(chunk, "data", 4) == 0) return std::ftell(file);
        // Chunks are padded to an even length, so a size of 5 skips 6 bytes. Without the pad the
        // walk would lose the next chunk's header.
        std::fseek(file, size + (size & 1), SEEK_CUR);
    }
    return -1;
}

// What a program calling libmp3lame directly does: read, encode, write.
void convertWithBareLoop(const std::string& input) {
    FILE* in = std::fopen(input.c_str(), "rb");
    FILE* out = std::fopen(outputPath(input, "bare").c_str(), "wb");
    // The order matters: dataOffset runs only once both files are open, and it also moves the
    // input to its samples.
    if (!in || !out || dataOffset(in) < 0) throw std::runtime_error("bare loop: cannot open files");
    lame_global_flags* lame = lame_init();
    // These settings mirror the options in convertWithLameCommand (joint stereo, 32 kbit/s,
    // quality 5, no reservoir, no ReplayGain). Change both together, or the methods no longer do
    // the same work.
    lame_set_num_channels(lame, 2);
    lame_set_in_samplerate(lame, 44100);
    lame_set_out_samplerate(lame, 44100);
    lame_set_mode(lame, JOINT_STEREO);
    lame_set_brate(lame, 32);
    lame_set_quality(lame, 5);
    lame_set_disable_reservoir(lame, 1);
    lame_set_findReplayGain(lame, 0);
    lame_set_bWriteVbrTag(lame, 0);
    if (lame_init_params(lame) < 0)
        throw std::runtime_error("bare loop: LAME refused the settings");
    std::vector<short> pcm(1152 * 2);
    // LAME's worst case for one call is 1.25 bytes per sample frame plus 7200, here 1440 + 7200 =
    // 8640 bytes.
    std::vector<unsigned char> mp3(1152 * 5 / 4 + 7200);
    size_t frames;
    // One item is 4 bytes, a 16-bit sample for each of two channels, so the result counts frames.
    // A short last read is encoded with its real count, and 0 ends the loop.
    while ((frames = std::fread(pcm.data(), 4, 1152, in)) > 0) {
        const int bytes = lame_encode_buffer_interleaved(lame, pcm.data(), static_cast<int>(frames),
                                                         mp3.data(), static_cast<int>(mp3.size()));
        std::fwrite(mp3.data(), 1, static_cast<size_t>(bytes), out);
    }
    // LAME holds back samples between calls; the flush writes out the last frames and must come
    // before lame_close.
    const int bytes = lame_encode_flush(lame, mp3.data(), static_cast<int>(mp3.size()));
    std::fwrite(mp3.data(), 1, static_cast<size_t>(bytes), out);
    lame_close(lame);
    std::fclose(in);
    std::fclose(out);
}

void convertWithLameCommand(const std::string& input) {
    const std::string command =
        "lame --quiet -m j -b 32 --cbr --nores -q 5 --resample 44.1 --noreplaygain '" + input +
        "' '" + outputPath(input, "lame") + "'";
    // The result is a wait status, not an exit code, so it's unpacked before it is compared. A
    // missing lame command also ends here, as the shell then exits with a nonzero status.
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("lame command failed");
}

struct Times {
    double wall;
    double cpu;  // user and system, of this process and its children
};

// RUSAGE_CHILDREN counts only children that have been waited for. std::system waits for its shell,
// so the lame command's time is included once it returns.
double cpuSeconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        for (const timeval& t : {usage.ru_utime, usage.ru_stime})
            total += double(t.tv_sec) + double(t.tv_usec) / 1e6;
    }
    return total;
}

// Both CPU totals accumulate over the life of the process, so only the difference belongs to this
// conversion. The wall time is computed before the second CPU reading.
Times measure(const std::function<void(const std::string&)>& convert, const std::string& input) {
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    convert(input);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {wall, cpuSeconds() - cpuStart};
}

// Takes a copy, so sorting leaves the caller's round order alone. The list must not be empty. 1,
// 2, 3 give 2; 1, 2, 3, 4 give 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT.wav [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string input = argv[1];
    // atoi turns text that isn't a number into 0, which is raised to 1: best and median need at
    // least one round.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    struct Method {
        const char* name;
        std::function<void(const std::string&)> convert;
        std::vector<double> wall;
        std::vector<double> cpu;
    };
    // The bare loop must stay first, because the summary takes methods[0] as its baseline.
    std::vector<Method> methods = {{"bare libmp3lame loop", convertWithBareLoop, {}},
                                   {"quillet conversion", convertWithProgram, {}},
                                   {"lame command line", convertWithLameCommand, {}}};
    try {
        for (int round = 0; round < rounds; ++round) {
            // Rotate the order so drift on a shared machine falls on every method alike.
            for (size_t i = 0; i < methods.size(); ++i) {
                // With three methods, round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs
                // 2, 0, 1.
                Method& method = methods[(i + static_cast<size_t>(round)) % methods.size()];
                const Times times = measure(method.convert, input);
                method.wall.push_back(times.wall);
                method.cpu.push_back(times.cpu);
                std::printf("round %d  %-22s %8.3f s wall %8.3f s cpu\n", round + 1, method.name,
                            times.wall, times.cpu);
                std::fflush(stdout);
            }
        }
    } catch (const RaisedError& error) {
        std::fprintf(stderr, "error %d: %s\n", error.number(), error.description().c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    // On a shared machine the best round is the least disturbed one; medians and
    // wall times are shown beside it.
    const auto best = [](const std::vector<double>& values) {
        return *std::min_element(values.begin(), values.end());
    };
    // Every ratio below divides by these, so the bare loop's own row shows 1.0000 and 1.0500 means
    // five percent more time.
    const double bareBest = best(methods[0].cpu), bareCpu = median(methods[0].cpu),
                 bareWall = median(methods[0].wall);
    std::printf("\n%-22s %10s %10s %12s %12s %10s %12s\n", "method", "best cpu s", "best/bare",
                "median cpu s", "median/bare", "wall s", "wall/bare");
    for (const Method& method : methods) {
        const double top = best(method.cpu), cpu = median(method.cpu), wall = median(method.wall);
        std::printf("%-22s %10.3f %10.4f %12.3f %12.4f %10.3f %12.4f\n", method.name, top,
                    top / bareBest, cpu, cpu / bareCpu, wall, wall / bareWall);
    }
    return 0;
}
