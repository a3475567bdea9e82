// Figures of the mixer's line handling on each card shape of the test card
// plugin (tests/support/ShapeCtlPlugin.c): the lines listed, the writes one
// pick makes (every line picked from every other), how many picks read back
// as another line, and the same for a user walking the lines in order.

#include <QCoreApplication>
#include <iostream>
#include <string>

#include "AlsaRecorderStack.h"
#include "ShapeCard.h"

namespace {

struct Rig {
    explicit Rig(const std::string& shape) : card(shape) { recorder.SelectDevice(0); }

    ShapeCard card;
    AlsaRecorderStack stack;
    WaveInRecorder& recorder = stack.recorder;
};

void printShape(const std::string& shape) {
    int lines = 0;
    std::string names;
    {
        Rig rig(shape);
        lines = rig.recorder.MixerLineCount();
        for (int i = 0; i < lines; ++i) {
            if (i) names += '|';
            names += rig.recorder.MixerLineName(i);
        }
    }
    long writes = 0, picks = 0, mismatches = 0, walkMismatches = 0;
    for (int start = 0; start < lines; ++start) {
        Rig rig(shape);
        rig.recorder.SelectMixerLine(start);
        for (int pick = 0; pick < lines; ++pick) {
            if (pick == start) continue;
            rig.card.clearWrites();
            rig.recorder.SelectMixerLine(pick);
            writes += static_cast<long>(rig.card.writes().size());
            ++picks;
            if (rig.recorder.SelectedMixerLine() != pick) ++mismatches;
            rig.recorder.SelectMixerLine(start);
        }
    }
    {
        Rig rig(shape);
        for (int pick = 0; pick < lines; ++pick) {
            rig.recorder.SelectMixerLine(pick);
            if (rig.recorder.SelectedMixerLine() != pick) ++walkMismatches;
        }
    }
    std::cout << shape << ": lines " << lines << " [" << names << "]; writes per pick "
              << (picks ? static_cast<double>(writes) / static_cast<double>(picks) : 0.0) << " ("
              << writes << "/" << picks << "); read-back mismatches " << mismatches << "/" << picks
              << "; walking the lines in order " << walkMismatches << "/" << lines << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (const char* shape : {"hda", "noenum", "usb", "pulse", "ac97", "switches", "many"})
        printShape(shape);
    return 0;
}
