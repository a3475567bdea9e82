/*
 * Hands lists of arguments to CommandLine::answer and checks the returned status together with
 * what went to each stream. Two temporary files stand for standard output and standard error, so
 * text on the wrong one is noticed. A single table holds the cases, and one loop checks them all.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/ExitStatus.h"
#include "platform/posix/AppInfo.h"

namespace {

// What CommandLine::answer printed on each stream, and its status.
struct Answer {
    // Empty when the program is to start; otherwise the status to exit with.
    std::optional<int> status;
    std::string out, err;
};

std::string drain(std::FILE* file) {
    std::string text;
    // Goes back to the start of what was written; C also requires such a repositioning between
    // writing to a stream and reading from it. The file is closed below, so a stream can be
    // drained only once.
    std::rewind(file);
    // c is an int so that EOF stays distinct from a byte of value 255.
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

Answer answer(const std::vector<std::string>& arguments) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Answer a;
    a.status = CommandLine::answer(arguments, out, err);
    a.out = drain(out);
    a.err = drain(err);
    return a;
}

}  // namespace

// A mode starts the program and prints nothing; --help and --version answer on
// standard output alone; anything else, an extra word beside a mode too, is
// refused on standard error alone, naming every word.
TEST(CommandLineTest, OnlyAModeStartsTheProgram) {
    const std::string name = AppInfo::baseName();
    // The two starts are beginnings, not whole texts. One that opens with a colon or a space is
    // expected right after the program's name, while "Usage: " is expected as it stands. An empty
    // word is not the same as no words: the first is refused, the second starts the program.
    const struct {
        std::vector<std::string> arguments;
        std::optional<int> status;
        const char* outStart;  // nullptr: nothing on the stream
        const char* errStart;
    } cases[] = {
        {{}, std::nullopt, nullptr, nullptr},
        {{"wav2mp3"}, std::nullopt, nullptr, nullptr},
        {{"--all-controls"}, std::nullopt, nullptr, nullptr},
        {{"--help"}, ExitStatus::kSuccess, "Usage: ", nullptr},
        {{"--version"}, ExitStatus::kSuccess, " ", nullptr},
        {{"--hlep"}, ExitStatus::kUsage, nullptr, ": not understood: --hlep\n\nUsage: "},
        {{"record", "now"}, ExitStatus::kUsage, nullptr, ": not understood: record now\n"},
        {{"wav2mp3", "--all-controls"},
         ExitStatus::kUsage,
         nullptr,
         ": not understood: wav2mp3 --all-controls\n"},
        {{"--all-controls", "wav2mp3"},
         ExitStatus::kUsage,
         nullptr,
         ": not understood: --all-controls wav2mp3\n"},
        {{"wav2mp3", "tempr.wav"},
         ExitStatus::kUsage,
         nullptr,
         ": not understood: wav2mp3 tempr.wav\n"},
        {{"--help", "--version"},
         ExitStatus::kUsage,
         nullptr,
         ": not understood: --help --version\n"},
        {{"-platform", "offscreen"},
         ExitStatus::kUsage,
         nullptr,
         ": not understood: -platform offscreen\n"},
        {{""}, ExitStatus::kUsage, nullptr, ": not understood: \n"},
        {{"WAV2MP3"}, ExitStatus::kUsage, nullptr, ": not understood: WAV2MP3\n"},
    };
    for (const auto& c : cases) {
        std::string words;
        // The brackets keep an empty word visible in a failure message: it shows as [], while an
        // empty list adds nothing.
        for (const std::string& w : c.arguments) words += " [" + w + "]";
        const Answer a = answer(c.arguments);
        EXPECT_EQ(a.status, c.status) << words;
        const auto expectStream = [&](const std::string& text, const char* start,
                                      const char* what) {
            if (!start) {
                EXPECT_EQ(text, "") << what << " of" << words;
                return;
            }
            // For --version the start is a single space, so the expected text is the program's
            // name and a space, whatever version follows.
            const std::string expected = (*start == ':' || *start == ' ' ? name : "") + start;
            // substr stops at the end of a shorter text, so output that is too short fails the
            // comparison instead of throwing.
            EXPECT_EQ(text.substr(0, expected.size()), expected) << what << " of" << words;
        };
        expectStream(a.out, c.outStart, "standard output");
        expectStream(a.err, c.errStart, "standard error");
        if (c.errStart) {
            // Whatever follows the first blank line must be the usage text exactly, to its last
            // character. The + 2 steps over the two line breaks; this holds because no word in the
            // table contains a blank line itself.
            EXPECT_EQ(a.err.substr(a.err.find("\n\n") + 2), CommandLine::usage()) << words;
        }
    }
}
