#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Follows a batch conversion through the encoder's Progress event. Once
// interrupted() is true it cancels the conversion (the encoder then removes
// the partial MP3), so a script's Ctrl-C ends the run at once. When given a
// terminal it keeps one line there, rewritten in place, with the percent done
// and the time left; the line is ended when the conversion ends or fails.
class BatchProgress {
  public:
    // Seconds from any fixed point; tests pass their own clock.
    using Clock = std::function<double()>;

    BatchProgress(std::function<bool()> interrupted, std::FILE* terminal, std::string inputName,
                  Clock clock = steadySeconds);
    ~BatchProgress();
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    // The encoder's Progress event.
    void Progress(int64_t samplesDone, int64_t totalSamples, bool& cancel);
    // True when the conversion was cancelled before it was complete.
    bool cancelled() const { return m_cancelled; }

    static double steadySeconds();

  private:
    void draw(int64_t samplesDone, int64_t totalSamples, double now);
    void endLine();

    std::function<bool()> m_interrupted;
    std::FILE* m_terminal;
    std::string m_inputName;
    Clock m_clock;
    double m_started;
    double m_lastDrawn = -1;
    bool m_lineOpen = false;
    bool m_cancelled = false;
};
