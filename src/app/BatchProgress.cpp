#include "app/BatchProgress.h"

#include <chrono>

#include "app/StatusFormat.h"
#include "platform/ProgramName.h"

namespace {

// Often enough to look alive, seldom enough to cost nothing on a slow terminal.
constexpr double kRedrawSeconds = 0.2;
// Before this much time has passed the rate is too uncertain for an estimate.
constexpr double kEstimateAfterSeconds = 1.0;

}  // namespace

BatchProgress::BatchProgress(std::function<bool()> interrupted, std::FILE* terminal,
                             std::string inputName, Clock clock)
    : m_interrupted(std::move(interrupted)),
      m_terminal(terminal),
      m_inputName(std::move(inputName)),
      m_clock(std::move(clock)),
      m_started(m_clock()) {}

BatchProgress::~BatchProgress() { endLine(); }

double BatchProgress::steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BatchProgress::Progress(int64_t samplesDone, int64_t totalSamples, bool& cancel) {
    const bool complete = samplesDone >= totalSamples;
    // A cancel at the closing event would change nothing: the MP3 is whole by then.
    if (!complete && m_interrupted && m_interrupted()) {
        cancel = true;
        m_cancelled = true;
        endLine();
        return;
    }
    if (!m_terminal) return;
    const double now = m_clock();
    if (complete || m_lastDrawn < 0 || now - m_lastDrawn >= kRedrawSeconds)
        draw(samplesDone, totalSamples, now);
    if (complete) endLine();
}

void BatchProgress::draw(int64_t samplesDone, int64_t totalSamples, double now) {
    m_lastDrawn = now;
    const double fraction =
        totalSamples > 0 ? static_cast<double>(samplesDone) / static_cast<double>(totalSamples)
                         : 1.0;
    std::string text = ProgramName::base() + ": converting " + m_inputName + ": " +
                       std::to_string(static_cast<int>(fraction * 100)) + "% done";
    const double elapsed = now - m_started;
    if (fraction >= 1.0) {
        text += ", " +
                StatusFormat::FormatTime(static_cast<int32_t>(elapsed * 1000)).toStdString() +
                " taken";
    } else if (elapsed >= kEstimateAfterSeconds && fraction > 0) {
        const double left = elapsed / fraction - elapsed;
        text += ", " + StatusFormat::FormatTime(static_cast<int32_t>(left * 1000)).toStdString() +
                " left";
    }
    // Back to the start of the line, the new text, and the rest of the old one erased.
    std::fprintf(m_terminal, "\r%s\033[K", text.c_str());
    std::fflush(m_terminal);
    m_lineOpen = true;
}

void BatchProgress::endLine() {
    if (!m_lineOpen) return;
    std::fputc('\n', m_terminal);
    std::fflush(m_terminal);
    m_lineOpen = false;
}
