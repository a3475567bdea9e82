#pragma once

// Decodes MP3 files with the real decoders from Debian (ffmpeg, mpg123), so tests
// check what players see rather than our own reading of the format.

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "WavBuilder.h"

namespace decoders {

struct Decoded {
    int status = -1;
    std::vector<int16_t> samples;  // interleaved stereo
    std::string messages;          // what the decoder printed on stderr
    size_t frames() const { return samples.size() / 2; }
};

inline int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline Decoded collect(int status, const std::string& raw, const std::string& messages) {
    Decoded decoded;
    decoded.status = status;
    const std::string bytes = wav::read(raw);
    decoded.samples.resize(bytes.size() / 2);
    if (!decoded.samples.empty())
        std::memcpy(decoded.samples.data(), bytes.data(), decoded.samples.size() * 2);
    decoded.messages = wav::read(messages);
    return decoded;
}

// ffmpeg, printing warnings and errors only.
inline Decoded ffmpeg(const std::string& mp3) {
    const std::string raw = mp3 + ".ffmpeg.raw", messages = mp3 + ".ffmpeg.txt";
    const int status = run("ffmpeg -nostdin -hide_banner -v warning -y -i '" + mp3 +
                           "' -f s16le -acodec pcm_s16le -ac 2 '" + raw + "' 2>'" + messages + "'");
    return collect(status, raw, messages);
}

// mpg123; quiet would hide its warnings too, so its notes, warnings and errors are
// picked from the full report.
inline Decoded mpg123(const std::string& mp3) {
    const std::string raw = mp3 + ".mpg123.raw", report = mp3 + ".mpg123.log",
                      messages = mp3 + ".mpg123.txt";
    const int status = run("mpg123 --stereo -s '" + mp3 + "' >'" + raw + "' 2>'" + report + "'");
    run("tr '\\r' '\\n' <'" + report + "' | grep -iE 'warn|error|note|illegal|sync|problem' >'" +
        messages + "'");
    return collect(status, raw, messages);
}

// One field of ffprobe's first audio stream ("sample_rate", "channels", "bit_rate").
inline std::string probe(const std::string& mp3, const std::string& field) {
    const std::string out = mp3 + ".probe.txt";
    run("ffprobe -v error -select_streams a:0 -show_entries stream=" + field +
        " -of default=noprint_wrappers=1:nokey=1 '" + mp3 + "' >'" + out + "' 2>&1");
    std::string text = wav::read(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace decoders
