// Replays the fuzzers' seeds and the inputs that once broke a reader or the
// harness, through the same drive the fuzzer uses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "TempDir.h"
#include "WavReaderDrive.h"

namespace {

std::vector<std::filesystem::path> inputs(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    // Without the variable the path is relative to the working directory, which must then be the
    // source root.
    const char* source = std::getenv("QUILLET_SOURCE_DIR");
    const std::filesystem::path root =
        std::filesystem::path(source ? source : ".") / "tests/fuzz" / folder;
    // Throws when the folder is missing, so a wrong root fails the test instead of replaying
    // nothing.
    for (const auto& entry : std::filesystem::directory_iterator(root))
        files.push_back(entry.path());
    return files;
}

TEST(FuzzFixtures, EveryKeptWavInputIsReadWithinTheReadersPromises) {
    TempDir dir;
    std::vector<std::filesystem::path> files = inputs("corpus/wav_reader");
    const std::vector<std::filesystem::path> regressions = inputs("regressions/wav_reader");
    files.insert(files.end(), regressions.begin(), regressions.end());
    // Guards against a regressions folder that has lost its files; the corpus has no such minimum.
    ASSERT_GE(regressions.size(), 3u);
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        // EXPECT lets the loop go on, so one run names each failing input. The same temporary file
        // is rewritten every time.
        EXPECT_TRUE(WavReaderDrive::run(bytes.data(), bytes.size(), dir.file("input.wav"))) << path;
    }
}

}  // namespace
