/*
 * Builds a tabbed settings dialog that edits a clsDSP object live: a slider move goes straight
 * into the setters, so there is nothing to confirm or undo on closing. The constructor builds four
 * stacked pages, copies the current settings onto the sliders, draws the curve and only then
 * connects the signals, so filling the sliders triggers no handlers. Equalizer sliders hold the
 * negated gain in dB, and the curve is drawn from the sliders rather than from the object. Layout
 * numbers are in twips and are turned into pixels on the way in.
 */
#include "effects/frmFXOpts.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>
#include <cmath>
#include <utility>

#include "effects/RoundHalfEven.h"
#include "effects/clsDSP.h"
#include "vis/modDraw.h"

namespace {

constexpr int kTwipsPerPixel = 15;
// Both the range of the band sliders and the scale of the curve, so a full deflection reaches the
// edge of the box.
constexpr int kSliderMaximumDB = 12;

// Packs red into the lowest byte: rgb(24, 31, 44) is 24 + 7936 + 2883584 = 2891544.
constexpr int32_t rgb(int32_t r, int32_t g, int32_t b) { return r + 256 * g + 65536 * b; }

constexpr int32_t kCurveBack = rgb(24, 31, 44);
constexpr int32_t kCurveGrid = rgb(94, 88, 66);
constexpr int32_t kCurveStart = rgb(167, 158, 131);
constexpr int32_t kCurveTop = rgb(188, 34, 1);
constexpr int32_t kCurveMiddle = rgb(225, 168, 34);
constexpr int32_t kCurveBottom = rgb(0, 204, 0);

// Integer division drops any remainder, so layout values should be multiples of 15: 345 twips give
// 23 pixels.
QRect twips(int left, int top, int width, int height) {
    return {left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
            height / kTwipsPerPixel};
}

// Rounds instead of truncating because tenths are not exact in a float: 0.7f * 10.0 is slightly
// below 7 and would otherwise show as 6. Ties go to the even number.
int toSlider(double value) { return static_cast<int>(roundHalfEven(value)); }

// All pages get the same rectangle and lie on top of each other; strip_Click keeps one of them
// visible.
QWidget* container(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setGeometry(twips(195, 480, 6225, 3090));
    return page;
}

// The layout was drawn for Tahoma; the font that stands in for it may be
// wider, so a caption longer than the room it has is set in a smaller size of
// the same font, as the main window does.
void shrinkToFit(QLabel* label, int room) {
    QFont font = label->font();
    // Steps down by a quarter point and stops at 6 points, so 8.25 allows at most nine steps; text
    // still too wide at that size stays too wide.
    while (QFontMetricsF(font).horizontalAdvance(label->text()) > room && font.pointSizeF() > 6) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    label->setFont(font);
}

// A label at its laid-out place and size.
QLabel* label(QWidget* parent, const QString& text, QRect geometry) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(geometry);
    shrinkToFit(l, geometry.width());
    return l;
}

// A label at a given place that takes the size of its text, at most `room`
// twips wide.
QLabel* autoLabel(QWidget* parent, const QString& text, int left, int top, int room) {
    auto* l = new QLabel(text, parent);
    l->move(left / kTwipsPerPixel, top / kTwipsPerPixel);
    shrinkToFit(l, room / kTwipsPerPixel);
    // Comes after shrinkToFit, since the size taken from the text depends on the final font.
    l->adjustSize();
    return l;
}

// The pane under the tab strip, framed as a tab widget frames its pages.
class TabPane : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionTabWidgetFrame frame;
        frame.initFrom(this);
        frame.shape = QTabBar::RoundedNorth;
        frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
    }
};

QSlider* slider(QWidget* parent, Qt::Orientation orientation, QRect geometry, int minimum,
                int maximum, QSlider::TickPosition ticks) {
    auto* s = new QSlider(orientation, parent);
    s->setGeometry(geometry);
    s->setRange(minimum, maximum);
    s->setSingleStep(1);
    s->setPageStep(5);
    s->setTickPosition(ticks);
    s->setTickInterval(1);
    return s;
}

// Whole kHz with the rest cut off: 1000 gives "1000 Hz", 14700 gives "14 kHz".
QString bandText(int32_t frequency) {
    if (frequency <= 1000) {
        return QString::number(frequency) + " Hz";
    }
    return QString::number(frequency / 1000) + " kHz";
}

}  // namespace

// Blocks until the dialog is closed. The dialog keeps a reference to dsp, which must therefore
// outlive the call.
void frmFXOpts::ShowEx(clsDSP& dsp, QWidget* owner) {
    frmFXOpts dialog(dsp, owner);
    dialog.exec();
}

frmFXOpts::frmFXOpts(clsDSP& dsp, QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      m_cDSP(dsp) {
    setWindowTitle("effects settings");
    QFont font("Tahoma");
    font.setPointSizeF(8.25);
    setFont(font);
    setFixedSize(6585 / kTwipsPerPixel, 3750 / kTwipsPerPixel);

    strip = new QTabBar(this);
    strip->setGeometry(twips(90, 105, 6405, 3540));
    strip->setExpanding(false);
    const char* const tabs[][2] = {
        {"Echo", "ECHO"}, {"Phase Shift", "SHIFT"}, {"Equalizer", "EQ"}, {"Amplifier", "AMPL"}};
    // The tab data is the key strip_Click looks up, so captions can change freely while keys must
    // match its table.
    for (const auto& tab : tabs) {
        strip->setTabData(strip->addTab(tab[0]), QString(tab[1]));
    }
    // The tabs stand on the pane's top edge; the pages lie inside it.
    const QRect area = strip->geometry();
    // The strip first takes the whole tab area, which is saved in area, and is then cut to its
    // natural height. The pane starts below it, less the overlap the style wants between tabs and
    // frame.
    const int tabsHeight = strip->sizeHint().height();
    strip->setFixedHeight(tabsHeight);
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, strip);
    auto* pane = new TabPane(this);
    pane->setGeometry(area.adjusted(0, tabsHeight - overlap, 0, 0));
    // Puts the pane behind the strip, so the tabs cover its top edge where they overlap.
    pane->lower();

    buildEchoPage();
    buildShiftPage();
    buildEqualizerPage();
    buildAmplifierPage();

    // Outside the client area, as laid out; Close and Escape both dismiss.
    // Tab passes it by: the focus would vanish from sight, and Space there
    // would close the dialog unseen.
    cmdClose = new QPushButton("Close", this);
    // The top, 4050 / 15 = 270, lies below the fixed dialog height of 250 pixels.
    cmdClose->setGeometry(twips(240, 4050, 1515, 390));
    cmdClose->setFocusPolicy(Qt::NoFocus);
    strip->setAccessibleName("Effect pages");
    picEQAmp->setAccessibleName("Equalizer curve");
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject);

    // The order matters from here: the pages must exist before one is shown, the band sliders need
    // their values before the curve is drawn, and connecting comes last. sldAmplDB_Change is
    // called by hand to fill the label, and it also writes the slider's value back to the object.
    strip_Click();
    putValuesOnSliders();
    sldAmplDB_Change();
    placeBands();
    DrawEQCurve();
    connectActions();
}

void frmFXOpts::buildEchoPage() {
    picReverb = container(this);
    QLabel* length = label(picReverb, "Length (ms):", twips(780, 420, 870, 195));
    sldReverbLen =
        slider(picReverb, Qt::Horizontal, twips(1770, 390, 3615, 405), 1, 1000, QSlider::NoTicks);
    length->setBuddy(sldReverbLen);
    label(picReverb, "1 ms", twips(1875, 765, 330, 195));
    label(picReverb, "1000 ms", twips(4650, 765, 600, 195));
    QLabel* amplifier = label(picReverb, "Amplifier:", twips(780, 1185, 915, 195));
    sldReverbAmp =
        slider(picReverb, Qt::Horizontal, twips(1770, 1170, 3615, 405), 1, 9, QSlider::TicksBelow);
    amplifier->setBuddy(sldReverbAmp);
}

void frmFXOpts::buildShiftPage() {
    picShift = container(this);
    const char* const names[] = {
        "Dry:", "Wet:", "Feedback:", "Sweep Rate:", "Sweep Range:", "Frequency:"};
    // Matches names and the assignments below by index. All but the last are in tenths; frequency
    // is in whole Hz. Feedback ends at 9, since 10 would mean 1.0, which setPhaseShiftFeedback
    // refuses by throwing.
    const int ranges[][2] = {{-10, 10}, {-10, 10}, {-9, 9}, {1, 15}, {30, 60}, {-10, 150}};
    QSlider* sliders[6];
    for (int i = 0; i < 6; ++i) {
        const int top = 255 + 315 * i;
        // The room is the gap from the label's left edge to the slider, less a margin of 60 twips:
        // 1200 twips, or 80 pixels.
        QLabel* name = autoLabel(picShift, names[i], 270, top, 1530 - 60 - 270);
        sliders[i] = slider(picShift, Qt::Horizontal, twips(1530, top, 4125, 270), ranges[i][0],
                            ranges[i][1], QSlider::NoTicks);
        name->setBuddy(sliders[i]);
    }
    sldShDry = sliders[0];
    sldShWet = sliders[1];
    sldShFb = sliders[2];
    sldShSwpRate = sliders[3];
    sldShSwpRange = sliders[4];
    sldShFreq = sliders[5];
    lblCodeProj = label(picShift, "https://www.musicdsp.org/", twips(450, 2400, 4035, 195));
}

void frmFXOpts::buildEqualizerPage() {
    picEQ = container(this);
    picEQAmp = new QLabel(picEQ);
    picEQAmp->setGeometry(twips(1935, 225, 2715, 345));
    picEQAmp->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    picEQAmp->setLineWidth(2);
    picEQAmp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Read after the frame style and line width are set, because the frame takes two pixels from
    // each side: 181 x 23 leaves a surface of 177 x 19.
    const QRect inner = picEQAmp->contentsRect();
    m_surface.resize(inner.width(), inner.height());

    QFont small("Tahoma");
    small.setPointSizeF(6.75);
    auto* range = new QLabel("[-12;12] dB", picEQ);
    range->setFont(small);
    range->setGeometry(twips(450, 300, 690, 165));
    shrinkToFit(range, range->width());

    QFont bandFont("Tahoma");
    bandFont.setPointSizeF(8.25);
    // One slider and one label per band, in band order; their index in the vectors is the index
    // passed to the object. All start at the same place until placeBands spreads them.
    for (int32_t i = 0; i < m_cDSP.EqualizerBands(); ++i) {
        sldEQ.push_back(slider(picEQ, Qt::Vertical, twips(150, 825, 525, 1515), -kSliderMaximumDB,
                               kSliderMaximumDB, QSlider::TicksBothSides));
        // The top end (-12) means +12 dB.
        sldEQ.back()->setInvertedAppearance(true);
        // Turns the keys round as well, so Up lowers the value, moves the handle up and raises the
        // gain.
        sldEQ.back()->setInvertedControls(true);
        sldEQ.back()->installEventFilter(this);
        QLabel* id = label(picEQ, "", twips(360, 2325, 105, 195));
        id->setAlignment(Qt::AlignHCenter);
        id->setFont(bandFont);
        lblEQID.push_back(id);
    }
}

void frmFXOpts::buildAmplifierPage() {
    picAmpl = container(this);
    QLabel* amplify = label(picAmpl, "Amplify by:", twips(585, 525, 840, 240));
    sldAmplDB =
        slider(picAmpl, Qt::Horizontal, twips(1560, 525, 3690, 390), -12, 12, QSlider::TicksBelow);
    amplify->setBuddy(sldAmplDB);
    lblAmplDB = label(picAmpl, "", twips(5490, 525, 180, 195));
    lblAmplDB->setAlignment(Qt::AlignRight);
}

// setValue clips to the slider's range. A setting outside it, such as an echo of 5000 ms shown as
// 1000, stays unchanged in the object until that slider is moved, except for the amplifier gain,
// which the constructor writes back.
void frmFXOpts::putValuesOnSliders() {
    sldReverbAmp->setValue(toSlider(m_cDSP.EchoAmp() * 10.0));
    sldReverbLen->setValue(m_cDSP.EchoLength());
    sldShDry->setValue(toSlider(m_cDSP.PhaseShiftDry() * 10.0));
    sldShWet->setValue(toSlider(m_cDSP.PhaseShiftWet() * 10.0));
    sldShFb->setValue(toSlider(m_cDSP.PhaseShiftFeedback() * 10.0));
    sldShFreq->setValue(toSlider(m_cDSP.PhaseShiftFrequency()));
    sldShSwpRange->setValue(toSlider(m_cDSP.PhaseShiftSweepRange() * 10.0));
    sldShSwpRate->setValue(toSlider(m_cDSP.PhaseShiftSweepRate() * 10.0));
    sldAmplDB->setValue(m_cDSP.AmplifyDB());
}

// Band sliders stand 20 pixels apart, the first placed so that the row fills
// the page's width evenly; each label starts 15 pixels into its slider.
void frmFXOpts::placeBands() {
    const double count = static_cast<double>(sldEQ.size());
    const double width = sldEQ.front()->width();
    // Seven sliders of 35 pixels on a page of 415 start at 415 / 7 - 35 = 24.29, drawn at 24, and
    // the next at 79. The position stays a double and is rounded only when used. At least one band
    // is needed, which setEqualizerBands ensures.
    double left = picEQ->width() / count - width;
    for (size_t i = 0; i < sldEQ.size(); ++i) {
        const int32_t index = static_cast<int32_t>(i);
        sldEQ[i]->move(toSlider(left), sldEQ[i]->y());
        sldEQ[i]->setValue(toSlider(-m_cDSP.EqualizerBandGainDB(index)));
        lblEQID[i]->setText(bandText(m_cDSP.EqualizerBandFrequency(index)));
        sldEQ[i]->setAccessibleName("Equalizer " + lblEQID[i]->text());
        lblEQID[i]->move(toSlider(left) + 15, lblEQID[i]->y());
        lblEQID[i]->adjustSize();
        left += width + 20.0;
    }
}

void frmFXOpts::connectActions() {
    connect(strip, &QTabBar::currentChanged, this, &frmFXOpts::strip_Click);
    // Each step of the slider empties the echo's delay line, and each step of a phase shift slider
    // restarts the sweep, because the setters prepare their effect anew.
    connect(sldReverbLen, &QSlider::valueChanged, this, [this](int v) { m_cDSP.setEchoLength(v); });
    connect(sldReverbAmp, &QSlider::valueChanged, this,
            [this](int v) { m_cDSP.setEchoAmp(v / 10.0f); });
    connect(sldShDry, &QSlider::valueChanged, this,
            [this](int v) { m_cDSP.setPhaseShiftDry(v / 10.0f); });
    connect(sldShWet, &QSlider::valueChanged, this,
            [this](int v) { m_cDSP.setPhaseShiftWet(v / 10.0f); });
    connect(sldShFb, &QSlider::valueChanged, this,
            [this](int v) { m_cDSP.setPhaseShiftFeedback(v / 10.0f); });
    connect(sldShSwpRate, &QSlider::valueChanged, this,
            [this](int v) { m_cDSP.setPhaseShiftSweepRate(v / 10.0f); });
    connect(sldShSwpRange, &QSlider::valueChanged, this,
            [this](int v) { m_cDSP.setPhaseShiftSweepRange(v / 10.0f); });
    connect(sldShFreq, &QSlider::valueChanged, this,
            [this](int v) { m_cDSP.setPhaseShiftFrequency(static_cast<float>(v)); });
    connect(sldAmplDB, &QSlider::valueChanged, this, &frmFXOpts::sldAmplDB_Change);
    for (size_t i = 0; i < sldEQ.size(); ++i) {
        // Captures i by value, as the loop variable is gone when the slider moves.
        connect(sldEQ[i], &QSlider::valueChanged, this, [this, i] { sldEQ_Change(i); });
    }
}

void frmFXOpts::strip_Click() {
    const QString key = strip->tabData(strip->currentIndex()).toString();
    const std::pair<const char*, QWidget*> pages[] = {
        {"ECHO", picReverb}, {"SHIFT", picShift}, {"EQ", picEQ}, {"AMPL", picAmpl}};
    QWidget* shown = nullptr;
    for (const auto& [pageKey, page] : pages) {
        if (key == pageKey) {
            shown = page;
        }
    }
    // An unknown key, or no current tab, leaves the visible page as it is.
    if (shown == nullptr) {
        return;
    }
    for (const auto& page : pages) {
        page.second->setVisible(page.second == shown);
    }
}

void frmFXOpts::sldAmplDB_Change() {
    m_cDSP.setAmplifyDB(sldAmplDB->value());
    lblAmplDB->setText(QString::number(sldAmplDB->value()) + " dB");
    lblAmplDB->adjustSize();
}

void frmFXOpts::sldEQ_Change(size_t Index) {
    // The sign flips here and in placeBands, and both must agree: slider value -12 is +12 dB.
    m_cDSP.setEqualizerBandGainDB(static_cast<int32_t>(Index),
                                  static_cast<float>(-sldEQ[Index]->value()));
    DrawEQCurve();
}

// A right click on a band slider returns the band to 0 dB.
bool frmFXOpts::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested first, since the cast is valid only for a mouse event.
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        for (size_t i = 0; i < sldEQ.size(); ++i) {
            if (watched == sldEQ[i]) {
                {
                    // Blocks valueChanged so the handler runs exactly once, through the call
                    // below, whether or not the value was already 0.
                    const QSignalBlocker quiet(sldEQ[i]);
                    sldEQ[i]->setValue(0);
                }
                sldEQ_Change(i);
                // Swallows the press, so the slider does not react to it as well.
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Band gains as points on a small box (+12 dB at the top, -12 dB at the
// bottom) joined by cosine-interpolated segments coloured by height.
void frmFXOpts::DrawEQCurve() {
    const int32_t h = m_surface.height();
    const int32_t w = m_surface.width();
    const int32_t n = static_cast<int32_t>(sldEQ.size());
    // Distance between neighbouring points. With 7 bands on 177 pixels it is 167 / 7, rounded to
    // 24, which puts the points at x = 20, 44, up to 164.
    const int32_t c = toSlider((w - 10) / static_cast<double>(n));
    m_surface.setBackColor(kCurveBack);
    m_surface.clear();

    std::vector<double> x(static_cast<size_t>(n));
    std::vector<double> y(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        x[static_cast<size_t>(i)] = c * (i + 1) - 4;
        // Slider values grow downwards like y does: at height 19, -12 gives 0, 0 gives 9.5 and 12
        // gives 19.
        y[static_cast<size_t>(i)] =
            h / 2.0 + sldEQ[static_cast<size_t>(i)]->value() / double(kSliderMaximumDB) * h / 2.0;
    }

    m_surface.setPenColor(kCurveGrid);
    for (int32_t i = 0; i < n; ++i) {
        m_surface.moveTo(static_cast<int32_t>(x[static_cast<size_t>(i)]), 2);
        m_surface.lineTo(static_cast<int32_t>(x[static_cast<size_t>(i)]), h - 2);
    }

    const int32_t x1 = static_cast<int32_t>(x[0]);
    const int32_t y1 = toSlider(y[0]);
    m_surface.fillRect(x1, y1, x1 + 1, y1 + 1, kCurveStart);
    m_surface.moveTo(x1, y1);
    // Five steps per pixel, so j / 5.0 runs from 0 to c and each segment ends on the next point.
    // With a single band no segment is drawn, only the grid line and the start mark.
    const int32_t steps = 5 * c;
    const double pi = 3.14159265358979;
    for (size_t i = 0; i + 1 < static_cast<size_t>(n); ++i) {
        for (int32_t j = 0; j <= steps; ++j) {
            const double t = static_cast<double>(j) / steps;
            // Rises from 0 over 0.5 at the middle to 1, flat at both ends, so segments meet
            // without a kink.
            const double s = (1.0 - std::cos(pi * t)) / 2.0;
            // Subtracting 0.5 keeps the ends on the surface: at height 19, y = 0 becomes row 0 and
            // y = 19 becomes 18.5, which rounds to row 18, the last one.
            const int32_t yj = toSlider((1.0 - s) * y[i] + s * y[i + 1] - 0.5);
            // The pen is set anew for each short step, so the colour follows the height within a
            // segment.
            m_surface.setPenColor(modDraw::ColorBlend(static_cast<float>(h), static_cast<float>(yj),
                                                      kCurveTop, kCurveMiddle, kCurveBottom));
            m_surface.lineTo(toSlider(x[i] + j / 5.0), yj);
        }
    }
    picEQAmp->setPixmap(QPixmap::fromImage(m_surface.image()));
}
