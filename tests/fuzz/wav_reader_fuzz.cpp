// Feeds arbitrary files to the RIFF chunk reader and to cWavReader.
#include <cstdlib>

#include "WavReaderDrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!WavReaderDrive::run(data, size, fuzzFolder() + "/input.wav")) std::abort();
    return 0;
}
