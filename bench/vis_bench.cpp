// The spectrum view's transform path (1024 windowed inputs in, one transform,
// 513 magnitudes out) three ways, and one whole display tick into offscreen
// surfaces. Run: build/bench/bin/vis_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "app/LevelMeter.h"
#include "app/clsSmooth.h"
#include "vis/DrawSurface.h"
#include "vis/clsDraw.h"
#include "vis/clsFourier.h"

namespace {

constexpr int kSize = 1024;
// Real input gives a spectrum whose upper half mirrors the lower, so bins 0 to 512 hold all the
// magnitudes.
constexpr int kBins = kSize / 2 + 1;

// Stereo block of one capture buffer: a tone in each channel plus noise.
std::vector<int16_t> captureBlock() {
    // The fixed seed gives every benchmark and every run the same noise.
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> noise(-2000, 2000);
    // 5120 samples are 2560 stereo frames, or 10240 bytes.
    std::vector<int16_t> block(5120);
    for (size_t i = 0; i < block.size(); ++i) {
        // The integer division gives both channels of a frame the same time: samples 6 and 7 both
        // belong to frame 3.
        const double frame = static_cast<double>(i / 2);
        const double tone = (i % 2 == 0 ? 20000.0 : 12000.0) *
                            std::sin(2.0 * std::numbers::pi * 440.0 * frame / 44100.0);
        // The loudest sum, 20000 + 2000, still fits in 16 bits.
        block[i] = static_cast<int16_t>(std::lround(tone) + noise(gen));
    }
    return block;
}

std::vector<double> blackmanWindow() {
    std::vector<double> w(kSize);
    for (int k = 0; k < kSize; ++k) {
        // Dividing by kSize - 1 makes the window symmetric: both ends come to 0.42 - 0.5 + 0.08 =
        // 0, and the middle to nearly 1.
        const double phase = 2.0 * std::numbers::pi * k / (kSize - 1);
        w[k] = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
    }
    return w;
}

void BM_clsFourier(benchmark::State& state) {
    const std::vector<int16_t> block = captureBlock();
    clsFourier fft;
    fft.setNumberOfSamples(kSize);
    fft.setWithTimeWindow(true);
    for (auto _ : state) {
        for (int i = 0; i < kSize; ++i) {
            // clsFourier is indexed from 1 here, for inputs and outputs alike. The block is
            // interleaved, so the 1024 values come from 512 frames of both channels.
            fft.setRealIn(i + 1, block[i]);
        }
        double sum = 0.0;
        for (int k = 1; k <= kBins; ++k) {
            sum += fft.ComplexOut(k);
        }
        // Keeps the compiler from dropping the sum, and with it the work being timed.
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_clsFourier);

void BM_FFTW(benchmark::State& state) {
    const std::vector<int16_t> block = captureBlock();
    const std::vector<double> window = blackmanWindow();
    fftw_complex* in = fftw_alloc_complex(kSize);
    fftw_complex* out = fftw_alloc_complex(kSize);
    // FFTW_MEASURE overwrites both arrays while it tries out plans, so planning comes before any
    // input is stored, and outside the timed loop.
    fftw_plan plan = fftw_plan_dft_1d(kSize, in, out, FFTW_BACKWARD, FFTW_MEASURE);  // e^(+i...)
    for (auto _ : state) {
        for (int i = 0; i < kSize; ++i) {
            in[i][0] = block[i] * window[i];
            in[i][1] = 0.0;
        }
        fftw_execute(plan);
        double sum = 0.0;
        for (int k = 0; k < kBins; ++k) {
            sum += std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]);
        }
        benchmark::DoNotOptimize(sum);
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}
BENCHMARK(BM_FFTW);

// The usual textbook version: bit-reversal swaps, std::complex, twiddle turned
// by multiplication inside every block.
void textbookFft(std::vector<std::complex<double>>& a) {
    // The length must be a power of two, as the halving of bit and the doubling of len both rely
    // on it.
    const int n = static_cast<int>(a.size());
    for (int i = 1, j = 0; i < n; ++i) {
        // Adds one to j from the top bit down, so j is i with its bits reversed. For n = 8, i = 1,
        // 2, 3 give j = 4, 2, 6.
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        // Swaps each pair once; without the test the later visit would swap it back.
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    // Each pass joins pairs of transforms of len / 2 into transforms of len, ten passes for 1024
    // points. The positive angle matches the sign of FFTW_BACKWARD.
    for (int len = 2; len <= n; len <<= 1) {
        const double angle = 2.0 * std::numbers::pi / len;
        const std::complex<double> wlen(std::cos(angle), std::sin(angle));
        for (int i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (int j = 0; j < len / 2; ++j) {
                const std::complex<double> u = a[i + j];
                const std::complex<double> v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wlen;
            }
        }
    }
}

void BM_TextbookRadix2(benchmark::State& state) {
    const std::vector<int16_t> block = captureBlock();
    const std::vector<double> window = blackmanWindow();
    std::vector<std::complex<double>> data(kSize);
    for (auto _ : state) {
        for (int i = 0; i < kSize; ++i) {
            // Refilled each time because textbookFft leaves its result in the same vector.
            data[i] = block[i] * window[i];
        }
        textbookFft(data);
        double sum = 0.0;
        for (int k = 0; k < kBins; ++k) {
            sum += std::abs(data[k]);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_TextbookRadix2);

// Both views and both meters of one 25 ms tick, drawn into surfaces the size
// of the window's pictures.
void BM_DisplayTick(benchmark::State& state) {
    const std::vector<int16_t> block = captureBlock();
    clsDraw draw;
    // The smoothers and surfaces outlive the iterations, so each tick continues from the last
    // one's state, and no allocation of them is timed.
    clsSmooth smoothL;
    clsSmooth smoothR;
    smoothL.SmoothNew(3);
    smoothR.SmoothNew(3);
    DrawSurface picAmpl(99, 26, 0);
    DrawSurface picFreq(99, 26, 0);
    DrawSurface picVUL(250, 9, 0xC8D0D4);
    DrawSurface picVUR(250, 9, 0xC8D0D4);
    for (auto _ : state) {
        draw.DrawAmplitudes(block, picAmpl);
        draw.DrawFrequencies(block, picFreq);
        const MeterLevels levels = LevelMeter::addPeaks(block, true, smoothL, smoothR);
        LevelMeter::DrawVU(picVUL, 254.0f, 13.0f, levels.left);
        LevelMeter::DrawVU(picVUR, 254.0f, 13.0f, levels.right);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DisplayTick);

}  // namespace

BENCHMARK_MAIN();
