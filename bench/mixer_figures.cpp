// Figures of the mixer's line handling on each card shape of the test card
// plugin (tests/support/ShapeCtlPlugin.c): the lines listed, the writes one
// pick and one slider move make (every line picked from every other), how
// many picks read back as another line, how many inputs record after each
// pick; then the window's own start-up with a read error at each of its
// reads, and with another program's change after each of them: the writes
// it makes, the starts that show another source, the changes it undoes.

#include <QApplication>
#include <QComboBox>
#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

#include "AlsaForm1Harness.h"
#include "AlsaRecorderStack.h"
#include "ShapeCard.h"

namespace {

struct Rig {
    explicit Rig(const std::string& shape) : card(shape) { recorder.SelectDevice(0); }

    ShapeCard card;
    AlsaRecorderStack stack;
    WaveInRecorder& recorder = stack.recorder;
};

std::vector<long> valuesOf(const std::string& line) {
    std::vector<long> values;
    const size_t equals = line.find(" = ");
    if (equals == std::string::npos) return values;
    std::istringstream text(line.substr(equals + 3));
    for (long value = 0; text >> value;) values.push_back(value);
    return values;
}

// Inputs the card records from, read from its state: the item its
// enumeration names, the lines whose switch is on, or every gain.
int recordingInputs(const ShapeCard& card, const std::vector<std::string>& lines) {
    for (const char* enumeration : {"Input Source", "Capture Source", "Input Capture Enum"}) {
        const std::vector<long> items = valuesOf(card.value(enumeration));
        if (items.empty()) continue;
        int count = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            count += std::find(items.begin(), items.end(), static_cast<long>(i)) != items.end();
        }
        return count;
    }
    int count = 0;
    for (const std::string& line : lines) {
        const std::vector<long> on = valuesOf(card.value(line + " Capture Switch"));
        count += on.empty() || std::any_of(on.begin(), on.end(), [](long v) { return v != 0; });
    }
    return count;
}

void printShape(const std::string& shape) {
    std::vector<std::string> lines;
    {
        Rig rig(shape);
        for (int i = 0; i < rig.recorder.MixerLineCount(); ++i)
            lines.push_back(rig.recorder.MixerLineName(i));
    }
    const int count = static_cast<int>(lines.size());
    long writes = 0, picks = 0, mismatches = 0, slides = 0, slideWrites = 0, recording = 0,
         several = 0;
    for (int start = 0; start < count; ++start) {
        Rig rig(shape);
        rig.recorder.SelectMixerLine(start);
        for (int pick = 0; pick < count; ++pick) {
            if (pick == start) continue;
            rig.card.clearWrites();
            rig.recorder.SelectMixerLine(pick);
            writes += static_cast<long>(rig.card.writes().size());
            ++picks;
            if (rig.recorder.SelectedMixerLine() != pick) ++mismatches;
            const int inputs = recordingInputs(rig.card, lines);
            recording += inputs;
            several += inputs > 1;
            rig.card.clearWrites();
            rig.recorder.setMixerLineVolume(rig.recorder.MixerLineVolume() < 30000 ? 40000 : 20000);
            slideWrites += static_cast<long>(rig.card.writes().size());
            ++slides;
            rig.recorder.SelectMixerLine(start);
        }
    }
    std::string names;
    for (const std::string& line : lines) {
        if (!names.empty()) names += '|';
        names += line;
    }
    const auto per = [](long n, long of) { return of ? static_cast<double>(n) / of : 0.0; };
    std::cout << shape << ": lines " << count << " [" << names << "]; writes per pick "
              << per(writes, picks) << " (" << writes << "/" << picks << "); per slider move "
              << per(slideWrites, slides) << "; read-back mismatches " << mismatches << "/" << picks
              << "; inputs recording per pick " << per(recording, picks)
              << " (picks with more than "
              << "one: " << several << ")\n";
}

struct StartUp {
    const char* shape;
    ShapeCard::Values init;
    ShapeCard::Values change;  // what another program sets
};

// One start-up; shown is the line the list shows (-1: none).
int reads(const StartUp& s, const ShapeCard::Faults& faults, long& writes, int& shown,
          bool& changeKept) {
    ShapeCard card(s.shape, s.init, faults);
    AlsaForm1Harness window;
    window.load();
    writes = static_cast<long>(card.writes().size());
    shown = window.form.lineList()->currentIndex();
    changeKept = true;
    for (const auto& [name, values] : s.change)
        changeKept = changeKept && card.value(name) == name + " = " + values;
    return card.reads();
}

void printStartUp(const StartUp& s) {
    long writes = 0;
    int source = -1, shown = -1;
    bool kept = true;
    const int total = reads(s, {}, writes, source, kept);
    long errorWrites = 0, wrongSource = 0, changeWrites = 0, undone = 0;
    for (int n = 1; n <= total; ++n) {
        reads(s, {n, 0, {}, {}}, writes, shown, kept);
        errorWrites += writes;
        wrongSource += shown >= 0 && shown != source;
        reads(s, {0, n, s.change, {}}, writes, shown, kept);
        changeWrites += writes;
        undone += !kept;
    }
    std::cout << "start-up on " << s.shape << ": " << total
              << " reads; writes over every read-error "
              << "position " << errorWrites << ", starts showing another source " << wrongSource
              << "; writes over every change-from-elsewhere position " << changeWrites
              << ", changes undone " << undone << "/" << total << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    for (const char* shape : {"hda", "noenum", "usb", "pulse", "ac97", "switches", "many", "fixed",
                              "webcam", "gains", "xvolume", "enum2", "enum1", "ac97full"})
        printShape(shape);
    const StartUp startUps[] = {
        {"ac97full", {}, {{"Capture Source", "3 3"}}},
        {"noenum", {{"Line Capture Switch", "1 1"}}, {{"Line Capture Volume", "30 30"}}},
        {"fixed", {}, {{"Mic Capture Switch", "0"}}},
        {"hda", {}, {{"Input Source", "1"}}},
    };
    for (const StartUp& s : startUps) printStartUp(s);
    return 0;
}
