#include "app/Form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QValidator>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

#include "app/ErrorReport.h"
#include "app/ExitStatus.h"
#include "app/LevelMeter.h"
#include "app/PathPanel.h"
#include "app/PictureBox.h"
#include "app/RecordingSession.h"
#include "app/StatusBar.h"
#include "app/StatusFormat.h"
#include "app/clsSmooth.h"
#include "capture/WaveInRecorder.h"
#include "effects/clsDSP.h"
#include "effects/frmFXOpts.h"
#include "mp3/cLameEncoder.h"
#include "platform/EventLog.h"
#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "platform/Notifier.h"
#include "platform/ProgramName.h"
#include "platform/RaisedError.h"
#include "vis/clsDraw.h"
#include "wavout/EncoderWAV.h"

namespace {

const char* const kCaption = "Morvane Quillet Recorder";
// The layout is given in twips; the window measures in pixels at 15 twips each.
constexpr double kTwipsPerPixel = 15.0;

int px(int twips) { return static_cast<int>(std::lround(twips / kTwipsPerPixel)); }

void place(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(px(left), px(top), px(width), px(height));
}

// At left, top inside frame, for a widget that lies in frame's parent.
void placeIn(const QWidget* frame, QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(frame->x() + px(left), frame->y() + px(top), px(width), px(height));
}

// The layout was drawn for Tahoma; the font that stands in for it may be
// wider, so a caption longer than the width drawn for it is set in a smaller
// size of the same font.
void shrinkToFit(QLabel* label) {
    QFont font = label->font();
    while (QFontMetricsF(font).horizontalAdvance(label->text()) > label->width() &&
           font.pointSizeF() > 6) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    label->setFont(font);
}

QString countdownCaption(int32_t count) { return QStringLiteral("Record (%1)").arg(count); }

// What may stand in the rate box: up to five digits. Text that comes in
// otherwise than by a key (a paste, a drop) is kept to its digits.
class RateValidator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override {
        QString digits;
        int digitsBeforeCursor = 0;
        for (int i = 0; i < input.size(); ++i) {
            if (!input.at(i).isDigit() || input.at(i).unicode() > '9') continue;
            digits += input.at(i);
            if (i < pos) ++digitsBeforeCursor;
        }
        if (digits.size() > 5) return Invalid;
        input = digits;
        pos = digitsBeforeCursor;
        return Acceptable;
    }
};

}  // namespace

Form1::Form1(Services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      m_services(services),
      m_session(std::make_unique<RecordingSession>(services.eventLog, services.programFolder)),
      m_terminate([](int exitCode) { std::exit(exitCode); }) {
    buildControls();
}

Form1::~Form1() { m_session->detach(); }

void Form1::buildControls() {
    setWindowTitle(kCaption);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSizeF(8.25);
    setFont(font);

    frmInp = new QGroupBox(QStringLiteral("Input"), this);
    lblDev = new QLabel(QStringLiteral("Device:"), frmInp);
    cboDev = new QComboBox(frmInp);
    cboRecLine = new QComboBox(this);
    sldVol = new QSlider(Qt::Horizontal, this);
    sldVol->setRange(0, 65535);
    sldVol->setPageStep(2000);
    sldVol->setSingleStep(1);
    sldVol->setTickPosition(QSlider::NoTicks);
    lblVolPer = new QLabel(QStringLiteral("100%"), frmInp);
    lblVolPer->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    lblVUchL = new QLabel(QStringLiteral("Left Channel:"), this);
    picVUL = new PictureBox(this);
    lblVUchR = new QLabel(QStringLiteral("Right Channel:"), this);
    picVUR = new PictureBox(this);
    picFreq = new PictureBox(this);
    picAmpl = new PictureBox(this);
    // The line list and the volume slider lie in the window, not in the Input
    // frame (they stay usable while it is disabled); their labels lie beside
    // them so that each can name its control.
    lblLine = new QLabel(QStringLiteral("Line:"), this);
    lblVol = new QLabel(QStringLiteral("Volume:"), this);

    cmdDo = new QPushButton(QStringLiteral("Record"), this);
    cmdDo->setAutoDefault(true);  // Enter presses the focused button, as Space does
    connect(cmdDo, &QPushButton::clicked, this, [this] { runHandler([this] { cmdDo_Click(); }); });

    sbar = new StatusBar(this);
    sbar->setSizeGripEnabled(false);
    sbarFileSize = new QLabel(QStringLiteral("Filesize: 0 Bytes"), sbar);
    sbarLength = new QLabel(QStringLiteral("Length: 0:00"), sbar);
    sbar->addWidget(sbarFileSize, 1);
    sbar->addWidget(sbarLength, 1);
    sbarInput = new QLabel(sbar);
    sbar->addWidget(sbarInput);
    sbarInput->hide();
    // Where the take goes, in sight without --all-controls; it takes what the
    // size and length leave of the bar.
    sbarFile = new PathPanel(sbar);
    sbar->addWidget(sbarFile, 2);
    // What the bar says over its panels (why a start was refused) is read too.
    connect(sbar, &QStatusBar::messageChanged, sbar,
            [this](const QString& text) { sbar->setAccessibleDescription(text); });

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { runHandler([this] { Timer1_Timer(); }); });
    tmrVis = new QTimer(this);
    tmrVis->setInterval(25);
    connect(tmrVis, &QTimer::timeout, this, [this] { runHandler([this] { tmrVis_Timer(); }); });
    tmrVis->start();

    // The Effects frame and the Output panel lie below the client area and are
    // hidden; they hold the values the start sequence reads.
    frmEffects = new QGroupBox(QStringLiteral("Effects/Filters"), this);
    frmEffects->hide();
    const char* const effectNames[4] = {"Echo", "Phase Shift", "Amplifier", "Equalizer"};
    for (int i = 0; i < 4; ++i)
        chkFX[i] = new QCheckBox(QString::fromLatin1(effectNames[i]), frmEffects);
    cmdFXOpts = new QPushButton(QStringLiteral("Settings"), frmEffects);

    frmOut = new QGroupBox(QStringLiteral("Output"), this);
    picOutXP = new QWidget(frmOut);
    picOutXP->hide();
    txtFile = new QLineEdit(picOutXP);
    txtFile->setReadOnly(true);
    connect(txtFile, &QLineEdit::textChanged, this,
            [this](const QString& path) { sbarFile->setPath(path); });
    cmdBrowse = new QPushButton(QStringLiteral("..."), picOutXP);
    lblSamplerate = new QLabel(QStringLiteral("Samplerate:"), picOutXP);
    cboSamplerate = new QComboBox(picOutXP);
    cboSamplerate->setEditable(true);
    // Typing neither completes from the list nor picks an entry of it: only a
    // rate picked from the list opens the format dialog.
    cboSamplerate->setCompleter(nullptr);
    cboSamplerate->setInsertPolicy(QComboBox::NoInsert);
    cboSamplerate->setValidator(new RateValidator(cboSamplerate));
    // Nor does leaving the box with a typed text that matches an entry.
    QObject::disconnect(cboSamplerate->lineEdit(), &QLineEdit::editingFinished, cboSamplerate,
                        nullptr);
    cboSamplerate->addItems({QStringLiteral("44100"), QStringLiteral("22050"),
                             QStringLiteral("11025"), QStringLiteral("8000")});
    chkStereo = new QCheckBox(QStringLiteral("stereo"), picOutXP);
    lblWAVFmt = new QLabel(QStringLiteral("WAV Format:"), picOutXP);
    txtWAVFmt = new QLineEdit(picOutXP);
    txtWAVFmt->setReadOnly(true);
    txtWAVFmt->setBackgroundRole(QPalette::Button);
    cmdSelFmt = new QPushButton(QStringLiteral("..."), picOutXP);

    connect(cboDev, qOverload<int>(&QComboBox::activated), this,
            [this] { runHandler([this] { cboDev_Click(); }); });
    connect(cboRecLine, qOverload<int>(&QComboBox::activated), this,
            [this] { runHandler([this] { cboRecLine_Click(); }); });
    connect(sldVol, &QSlider::valueChanged, this,
            [this] { runHandler([this] { ApplyVolume(); }); });
    connect(cboSamplerate, qOverload<int>(&QComboBox::activated), this,
            [this] { runHandler([this] { cboSamplerate_Click(); }); });
    // Typed keys reach the combo box, which hands them to its line edit
    // without passing that one's filters.
    cboSamplerate->installEventFilter(this);
    cboSamplerate->lineEdit()->installEventFilter(this);
    connect(chkStereo, &QCheckBox::toggled, this,
            [this] { runHandler([this] { chkStereo_Click(); }); });
    connect(cmdSelFmt, &QPushButton::clicked, this,
            [this] { runHandler([this] { cmdSelFmt_Click(); }); });
    connect(cmdBrowse, &QPushButton::clicked, this,
            [this] { runHandler([this] { cmdBrowse_Click(); }); });
    for (int i = 0; i < 4; ++i) {
        connect(chkFX[i], &QCheckBox::toggled, this,
                [this, i] { runHandler([this, i] { chkFX_Click(i); }); });
    }
    connect(cmdFXOpts, &QPushButton::clicked, this,
            [this] { runHandler([this] { cmdFXOpts_Click(); }); });
    for (QPushButton* button : {cmdFXOpts, cmdBrowse, cmdSelFmt}) button->setAutoDefault(true);
    nameControls();
    buildPauseControls();
    layOutControls();
    picFreq->setBackColor(0);
    picAmpl->setBackColor(0);
    picAmpl->surface().setFillColor(0);
}

// The Pause button stands beside Record while a recording runs with every
// control shown; Ctrl+P pauses and resumes in every layout.
void Form1::buildPauseControls() {
    cmdPause = new QPushButton(QStringLiteral("Pause"), this);
    cmdPause->setAutoDefault(true);
    cmdPause->setFocusPolicy(Qt::StrongFocus);
    cmdPause->setToolTip(QStringLiteral("Pause or resume the recording (Ctrl+P)"));
    cmdPause->hide();
    setTabOrder(cmdDo, cmdPause);
    connect(cmdPause, &QPushButton::clicked, this,
            [this] { runHandler([this] { cmdPause_Click(); }); });
    auto* pauseKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this);
    connect(pauseKey, &QShortcut::activated, this,
            [this] { runHandler([this] { cmdPause_Click(); }); });
    sbarPaused = new QLabel(QStringLiteral("Paused"), sbar);
    sbar->addWidget(sbarPaused);
    sbarPaused->hide();
}

void Form1::pauseOrResume() {
    runHandler([this] { cmdPause_Click(); });
}

// The take goes on in the same files; what comes while it is paused is shown,
// neither counted nor written. The event log notes each edge with its take time.
void Form1::cmdPause_Click() {
    if (!clsRecorder || !clsRecorder->IsRecording()) return;
    const bool pause = !clsRecorder->IsPaused();
    clsRecorder->setPaused(pause);
    showPauseControls();
    char takeTime[32];
    std::snprintf(takeTime, sizeof takeTime, "%d.%03d s", m_lngElapsedMS / 1000,
                  m_lngElapsedMS % 1000);
    m_services.eventLog.writeError(std::string(pause ? "Recording paused" : "Recording resumed") +
                                   " at " + takeTime + " of the take");
}

void Form1::showPauseControls() {
    const bool recording = clsRecorder && clsRecorder->IsRecording();
    const bool paused = recording && clsRecorder->IsPaused();
    cmdPause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    cmdPause->setVisible(recording && m_allControls);
    sbarPaused->setVisible(paused);
}

QString Form1::pausePanel() const {
    return sbarPaused->isHidden() ? QString() : sbarPaused->text();
}

// With every control shown the input is open while the countdown waits for
// Record, so that the level can be seen and set before the take; nothing is
// written. Follows the device, rate and channels chosen.
void Form1::startLevelCheck() {
    if (!m_allControls || !clsRecorder || clsRecorder->IsRecording()) return;
    const int32_t rate = rateFromControls();
    if (cboDev->currentIndex() == -1 || rate < 1 || rate > 96000) {
        clsRecorder->StopLevelCheck();
        return;
    }
    clsRecorder->StartLevelCheck(rate, channelsFromControls());
}

// A buffer the take does not keep (paused, or before the take) shows the
// input as captured; it is neither timed, nor run through the effects (whose
// memory would carry it into the take), nor written.
void Form1::clsRecorder_GotLevel(std::vector<int16_t>& intBuffer,
                                 [[maybe_unused]] int32_t& lngLen) {
    m_intSamples = intBuffer;
    LevelMeter::blockPeaks(m_intSamples, chkStereo->isChecked(), m_newPeakL, m_newPeakR);
}

// Every control has a name a screen reader can say: the label beside it, or
// a name of its own where none stands there. Tab visits them as they are laid out.
void Form1::nameControls() {
    lblDev->setBuddy(cboDev);
    lblLine->setBuddy(cboRecLine);
    lblVol->setBuddy(sldVol);
    lblSamplerate->setBuddy(cboSamplerate);
    lblWAVFmt->setBuddy(txtWAVFmt);
    cboSamplerate->lineEdit()->setAccessibleName(QStringLiteral("Samplerate"));
    txtFile->setAccessibleName(QStringLiteral("Output file"));
    cmdBrowse->setAccessibleName(QStringLiteral("Browse for the output file"));
    cmdSelFmt->setAccessibleName(QStringLiteral("Choose the WAV format"));
    cmdFXOpts->setAccessibleName(QStringLiteral("Effect settings"));
    picVUL->setAccessibleName(QStringLiteral("Left channel level"));
    picVUR->setAccessibleName(QStringLiteral("Right channel level"));
    picFreq->setAccessibleName(QStringLiteral("Spectrum"));
    picAmpl->setAccessibleName(QStringLiteral("Waveform"));
    lblVolPer->setAccessibleName(QStringLiteral("Volume percent"));
    sbarFileSize->setAccessibleName(QStringLiteral("File size"));
    sbarLength->setAccessibleName(QStringLiteral("Length"));
    sbarFile->setAccessibleName(QStringLiteral("Recording file"));
    // A screen reader reads a label's name; what the panels say is their description.
    sbarFileSize->setAccessibleDescription(sbarFileSize->text());
    sbarLength->setAccessibleDescription(sbarLength->text());

    const QList<QWidget*> order = {cboDev,    cboRecLine,    sldVol,    cmdDo,     chkFX[0],
                                   chkFX[2],  cmdFXOpts,     chkFX[1],  chkFX[3],  txtFile,
                                   cmdBrowse, cboSamplerate, chkStereo, txtWAVFmt, cmdSelFmt};
    for (QWidget* control : order) control->setFocusPolicy(Qt::StrongFocus);
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void Form1::Form_Load(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && arguments[0] == "--all-controls") {
        m_allControls = true;
        frmEffects->show();
        picOutXP->show();
        layOutControls();
        // Setting rate, format, effects and file takes longer than five
        // seconds: the countdown waits for Record.
        m_countdownOnRecord = true;
    }
    runHandler([this] { InitMainWindow(); });
}

// Every control's place and size, from the twip figures at 15 twips to the
// pixel. With every control shown the window grows to hold the Effects frame
// and the Output panel, each with its own inner layout, one under the other
// below the displays, and the status bar under them; the frames keep their
// left edges.
void Form1::layOutControls() {
    setFixedSize(px(5385), px(3270));
    place(frmInp, 120, 150, 5175, 1665);
    place(lblDev, 375, 345, 765, 240);
    place(cboDev, 1125, 300, 3615, 315);
    // Lying in the window, these labels keep their places in the Input frame.
    placeIn(frmInp, lblLine, 375, 735, 615, 240);
    place(cboRecLine, 1245, 845, 3615, 315);
    placeIn(frmInp, lblVol, 375, 1125, 690, 240);
    place(sldVol, 1245, 1250, 3090, 345);
    place(lblVolPer, 4245, 1125, 435, 195);
    place(lblVUchL, 270, 1950, 975, 195);
    place(picVUL, 1440, 1950, 3810, 195);
    place(lblVUchR, 270, 2175, 1065, 195);
    place(picVUR, 1440, 2175, 3810, 195);
    place(picFreq, 120, 2505, 1545, 450);
    place(picAmpl, 1800, 2505, 1545, 450);
    place(cmdDo, 3720, 2520, 1515, 435);
    place(cmdPause, 5310, 2520, 975, 435);
    place(sbar, 0, 3030, 5385, 240);
    place(frmEffects, 233, 4950, 4965, 990);
    const int effectPlaces[4][2] = {{300, 300}, {300, 600}, {1650, 300}, {1650, 600}};
    for (int i = 0; i < 4; ++i) place(chkFX[i], effectPlaces[i][0], effectPlaces[i][1], 1215, 240);
    place(cmdFXOpts, 3525, 300, 1215, 315);
    place(frmOut, 240, 6360, 5190, 1665);
    place(picOutXP, 75, 225, 5040, 1365);
    place(txtFile, 150, 75, 4290, 285);
    place(cmdBrowse, 4500, 75, 465, 285);
    place(lblSamplerate, 150, 510, 870, 195);
    place(cboSamplerate, 1200, 450, 1290, 315);
    place(chkStereo, 2625, 495, 1365, 240);
    place(lblWAVFmt, 150, 930, 960, 195);
    place(txtWAVFmt, 1200, 900, 3240, 285);
    place(cmdSelFmt, 4500, 900, 465, 285);
    for (QLabel* label :
         {lblDev, lblLine, lblVol, lblVolPer, lblVUchL, lblVUchR, lblSamplerate, lblWAVFmt})
        shrinkToFit(label);
    // These labels are sized to their text.
    for (QLabel* label : {lblVolPer, lblVUchL, lblVUchR, lblSamplerate, lblWAVFmt})
        label->adjustSize();
    if (!m_allControls) return;

    const int gap = px(120);
    frmEffects->move(frmEffects->x(), picFreq->geometry().bottom() + 1 + gap);
    frmOut->move(frmOut->x(), frmEffects->geometry().bottom() + 1 + gap);
    // As far below the panel as the status bar lies below the displays, and as
    // wide as the panel needs with the Input frame's margin on the right.
    const int statusTop =
        frmOut->geometry().bottom() + 1 + (sbar->y() - picFreq->geometry().bottom() - 1);
    const int rightMargin = width() - frmInp->geometry().right() - 1;
    const int clientWidth = std::max({width(), frmOut->geometry().right() + 1 + rightMargin,
                                      cmdPause->geometry().right() + 1 + rightMargin});
    sbar->setGeometry(0, statusTop, clientWidth, sbar->height());
    setFixedSize(clientWidth, statusTop + sbar->height());
}

// The stop converts the recording just made: the output file, which cannot
// change while recording (the Output panel is disabled).
std::string Form1::recordedWavPath() const { return txtFile->text().toStdString(); }

std::string Form1::inProgramFolder(const std::string& name) const {
    return m_services.programFolder + "/" + name;
}

void Form1::createMembers() {
    m_cSmoothL = std::make_unique<clsSmooth>();
    m_cSmoothR = std::make_unique<clsSmooth>();
    clsRecorder = std::make_unique<WaveInRecorder>(m_services.waveInput, m_services.mixer,
                                                   m_services.messageBox, m_services.eventLog);
    clsRecorder->setGotDataHandler([this](std::vector<int16_t>& intBuffer, int32_t& lngLen) {
        runHandler([&] { clsRecorder_GotData(intBuffer, lngLen); });
    });
    clsRecorder->setGotLevelHandler([this](std::vector<int16_t>& intBuffer, int32_t& lngLen) {
        runHandler([&] { clsRecorder_GotLevel(intBuffer, lngLen); });
    });
    // A device that goes away ends the recording as the stop button would;
    // then the user is told why it ended.
    clsRecorder->setCaptureFailedHandler([this] {
        runHandler([this] {
            if (!clsRecorder->IsRecording()) return;
            // Noted before the stop: its MP3 step may fail too, and the loss came first.
            m_session->noteExitStatus(ExitStatus::kDeviceLost);
            cmdDo_Click();
            message("Recording device lost!");
        });
    });
    // The recording goes on while the device is opened again; the user sees why nothing moves.
    clsRecorder->setInputFlowHandler([this](bool flowing) {
        if (flowing) {
            sbar->clearMessage();
        } else {
            sbar->showMessage(QStringLiteral("The input has stopped; reconnecting..."));
        }
    });
    m_cWAV = std::make_unique<EncoderWAV>(m_services.formatChooser);
    m_cDraw = std::make_unique<clsDraw>();
    m_cDSP = std::make_unique<clsDSP>();
    m_cEncoder = std::make_unique<cLameEncoder>(m_services.libraryLoader);
    m_session->attach({*clsRecorder, *m_cWAV, *m_cEncoder, *m_cDSP});
}

void Form1::InitMainWindow() {
    createMembers();
    m_cEncoder->setEncodingPreset(0);
    m_cSmoothL->SmoothNew(3);
    m_cSmoothR->SmoothNew(3);

    cboSamplerate->setEditText(QStringLiteral("44100"));
    chkStereo->setChecked(true);
    m_intSamples.assign(1024, 0);
    m_blnInitDone = true;
    ShowWAVFormat();
    m_devicesPending = m_devicesAfterPaint && !m_services.messageBox.unattended();
    if (!m_devicesPending) FillDevices();
    m_cDSP->setSampleRate(rateFromControls());
    m_cDSP->setChannels(channelsFromControls());
    txtFile->setText(QString::fromStdString(inProgramFolder("rec.wav")));
    m_lngCountdown = 5;
    cmdDo->setText(m_countdownOnRecord ? QStringLiteral("Record")
                                       : countdownCaption(m_lngCountdown));
    // Where no one can see the window, painting it would be work for nobody.
    if (m_services.messageBox.unattended()) setUpdatesEnabled(false);
    show();
    if (!m_countdownOnRecord) Timer1->start();
}

void Form1::FillDevices() {
    cboDev->clear();
    const int32_t count = clsRecorder->DeviceCount();
    for (int32_t i = 0; i < count; ++i) {
        cboDev->addItem(QString::fromStdString(clsRecorder->DeviceName(i)));
    }
    if (cboDev->count() > 0) {
        cboDev->setCurrentIndex(0);
        cboDev_Click();
    }
}

void Form1::fillPendingDevices() {
    if (!std::exchange(m_devicesPending, false)) return;
    FillDevices();
}

// A paint is flushed to the screen before control is back in the event loop;
// the devices are filled after the first.
void Form1::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (m_devicesPending) {
        QMetaObject::invokeMethod(
            this, [this] { runHandler([this] { fillPendingDevices(); }); }, Qt::QueuedConnection);
    }
}

void Form1::cboDev_Click() {
    cboRecLine->clear();
    if (clsRecorder->SelectDevice(cboDev->currentIndex())) {
        FillMixerLines();
    } else {
        message("Couldn't select device!");
    }
    startLevelCheck();
}

// The start-up shows the line that records and its volume, and writes
// nothing: re-sending what was just read could undo a change another program
// made in between.
void Form1::FillMixerLines() {
    listMixerLines();
    // A line that cannot be read back is shown as none rather than the first.
    const int32_t selected = clsRecorder->SelectedMixerLine();
    cboRecLine->setCurrentIndex(selected < cboRecLine->count() ? selected : -1);
    if (selected < 0 || selected >= cboRecLine->count()) return;
    if (!clsRecorder->MixerLinesSelectable()) message("Couldn't select mixer line!");
    showMixerLine();
}

// A pick changes the line and nothing else: the slider shows the line's own
// volume. After a refusal the list shows the line that records.
void Form1::cboRecLine_Click() {
    if (!clsRecorder->SelectMixerLine(cboRecLine->currentIndex())) {
        message("Couldn't select mixer line!");
        const int32_t selected = clsRecorder->SelectedMixerLine();
        if (selected >= 0 && selected < cboRecLine->count()) cboRecLine->setCurrentIndex(selected);
    }
    showMixerLine();
}

// The slider, its percentage and "Input muted" as the mixer has them; a line
// whose gain cannot move leaves the slider disabled and no percentage.
void Form1::showMixerLine() {
    const bool hasVolume = clsRecorder->MixerLineHasVolume();
    {
        const QSignalBlocker quiet(sldVol);
        sldVol->setValue(clsRecorder->MixerLineVolume());
    }
    sldVol->setEnabled(hasVolume);
    lblVolPer->setText(hasVolume ? volumePercentText() : QString());
    lblVolPer->adjustSize();
    if (clsRecorder->IsRecording()) tellMutedInput();
}

// Another program changed the mixer (or it came back): the list, the slider
// and "Input muted" follow, without a write. A list the mixer cannot give
// now keeps its lines.
// The line list as the mixer names its lines.
void Form1::listMixerLines() {
    cboRecLine->clear();
    const int32_t count = clsRecorder->MixerLineCount();
    for (int32_t i = 0; i < count; ++i)
        cboRecLine->addItem(QString::fromStdString(clsRecorder->MixerLineName(i)));
}

void Form1::followMixer() {
    const int32_t count = clsRecorder->MixerLineCount();
    bool same = count == cboRecLine->count();
    for (int32_t i = 0; same && i < count; ++i)
        same = cboRecLine->itemText(i).toStdString() == clsRecorder->MixerLineName(i);
    if (!same && count > 0) listMixerLines();
    const int32_t selected = clsRecorder->SelectedMixerLine();
    if (selected < 0 || selected >= cboRecLine->count()) return;
    if (selected != cboRecLine->currentIndex()) cboRecLine->setCurrentIndex(selected);
    showMixerLine();
}

// The slider moves the volume of the line the list shows; where another
// program has made another line the source meanwhile, the window follows it
// instead of writing that line's volume.
void Form1::ApplyVolume() {
    if (!clsRecorder) return;
    if (clsRecorder->SelectedMixerLine() != cboRecLine->currentIndex()) {
        followMixer();
        return;
    }
    clsRecorder->setMixerLineVolume(sldVol->value());
    lblVolPer->setText(volumePercentText());
    lblVolPer->adjustSize();
}

QString Form1::volumePercentText() const {
    const auto percent =
        static_cast<int>(static_cast<double>(sldVol->value()) / sldVol->maximum() * 100);
    return QString::number(percent) + QStringLiteral("%");
}

void Form1::cboSamplerate_Click() {
    if (!m_blnInitDone) return;
    cmdSelFmt_Click();
    m_cDSP->setSampleRate(rateFromControls());
    startLevelCheck();
}

// Five digits at most by typing; backspace always passes. A digit typed
// over a selection replaces it, so the selection does not count.
void Form1::cboSamplerate_KeyPress(int16_t& KeyAscii) {
    const bool isDigit = KeyAscii >= '0' && KeyAscii <= '9';
    if (KeyAscii == 8) return;
    const QLineEdit* edit = cboSamplerate->lineEdit();
    if (isDigit && edit->text().size() - edit->selectedText().size() != 5) return;
    KeyAscii = 0;
}

// Keys that type a printable character go through cboSamplerate_KeyPress.
// The others edit or move without typing one (Tab, Delete, Backspace, the
// cursor keys, and the shortcuts Ctrl+A, Ctrl+C, Ctrl+V, Ctrl+Z); what a
// paste brings in passes the box's validator instead.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
    const bool rateBox = watched == cboSamplerate || watched == cboSamplerate->lineEdit();
    if (rateBox && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        if (text.isEmpty() || !text.at(0).isPrint()) return false;
        auto KeyAscii = static_cast<int16_t>(text.at(0).unicode());
        runHandler([&] { cboSamplerate_KeyPress(KeyAscii); });
        return KeyAscii == 0;
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::chkStereo_Click() {
    if (!m_blnInitDone) return;
    cmdSelFmt_Click();
    m_cDSP->setChannels(channelsFromControls());
    startLevelCheck();
}

void Form1::cmdSelFmt_Click() {
    m_cWAV->SelectFormat(rateFromControls(), channelsFromControls(), this,
                         "Select WAV output format");
    ShowWAVFormat();
}

void Form1::ShowWAVFormat() {
    txtWAVFmt->setText(QString::fromStdString(m_cWAV->FormatTag() + " - " + m_cWAV->FormatID()));
    txtWAVFmt->setCursorPosition(0);  // a text longer than the box shows its start
}

void Form1::cmdBrowse_Click() {
    const std::string pattern = "*." + m_cWAV->Encoder_Extension();
    const std::string name = m_services.fileDialog.getSaveFileName(
        this, m_cWAV->Encoder_Description() + " (" + pattern + ")", m_cWAV->Encoder_Extension(),
        txtFile->text().toStdString());
    if (name.empty()) return;
    const QString chosen = QString::fromStdString(name);
    txtFile->setText(chosen.right(4).toLower() == QStringLiteral(".wav")
                         ? chosen
                         : chosen + QStringLiteral(".wav"));
}

void Form1::chkFX_Click(int Index) {
    const int32_t bit = 1 << Index;
    const int32_t used = m_cDSP->EffectsUsed();
    m_cDSP->setEffectsUsed(chkFX[Index]->isChecked() ? (used | bit) : (used & ~bit));
}

void Form1::cmdFXOpts_Click() { frmFXOpts::ShowEx(*m_cDSP, this); }

// The rate box is read without a check; text that is not a number reads as 0.
int32_t Form1::rateFromControls() const { return cboSamplerate->currentText().toInt(); }

int16_t Form1::channelsFromControls() const {
    return static_cast<int16_t>(chkStereo->isChecked() ? 2 : 1);
}

void Form1::Timer1_Timer() {
    fillPendingDevices();
    // A recording must not start behind one of the window's dialogs (the
    // format chooser among them): the countdown waits until it is closed.
    if (QApplication::activeModalWidget()) return;
    --m_lngCountdown;
    cmdDo->setText(countdownCaption(m_lngCountdown));
    if (m_lngCountdown == 0) {
        Timer1->stop();
        cmdDo_Click();
    }
}

void Form1::cmdDo_Click() {
    fillPendingDevices();
    if (m_countdownOnRecord && !clsRecorder->IsRecording()) {
        m_countdownOnRecord = false;
        cmdDo->setText(countdownCaption(m_lngCountdown));
        Timer1->start();
        return;
    }
    Timer1->stop();
    // The cause of a refused start stays in sight until the next press.
    sbar->clearMessage();
    if (clsRecorder->IsRecording()) {
        stopSequence();
    } else {
        startSequence();
    }
}

void Form1::startSequence() {
    const int32_t rate = rateFromControls();
    const int16_t channels = channelsFromControls();
    const RecordingSession::StartResult result = m_session->start(
        {txtFile->text().toStdString(), cboDev->currentIndex() != -1, rate, channels,
         cboSamplerate->currentText().toStdString(), txtWAVFmt->text().toStdString()});
    if (result.outcome == RecordingSession::StartResult::Outcome::Refused) {
        if (!result.cause.empty()) sbar->showMessage(QString::fromStdString(result.cause));
        message(result.message, result.detail);
        // Where no one can answer the box, nothing else can happen: the
        // program ends with the status.
        if (m_services.messageBox.unattended()) unload();
        return;
    }
    m_lngBytesPerSec = rate * (channels * 2);
    const bool started = result.outcome == RecordingSession::StartResult::Outcome::Recording;
    if (!started) {
        message(result.message);
    } else {
        tellMutedInput();
        showPauseControls();
    }
    cmdDo->setText(QStringLiteral("Stop recording"));
    EnableFrames(false);
    // The frames held the focus (the device list); Enter or Space now stops.
    cmdDo->setFocus(Qt::OtherFocusReason);
    if (!started && m_services.messageBox.unattended()) unload();
}

// A line switched off records silence. The user is told, and the line is left
// as it is: whether it is muted is the user's choice, and the take goes on.
// It follows the mixer during the take; the event log tells each time the
// line goes silent.
void Form1::tellMutedInput() {
    const bool muted = clsRecorder->MixerLineMuted();
    const bool told = !sbarInput->isHidden();
    sbarInput->setText(muted ? QStringLiteral("Input muted") : QString());
    sbarInput->setVisible(muted);
    if (muted && !told) {
        const std::string line = clsRecorder->MixerLineName(clsRecorder->SelectedMixerLine());
        m_services.eventLog.writeError("Input muted: the line \"" + line +
                                       "\" is switched off in the mixer; the recording goes on");
    }
}

void Form1::stopSequence() {
    if (!clsRecorder->StopRecord()) {
        message("Could not stop recording!");
    }
    showPauseControls();
    const int32_t elapsedMS = std::exchange(m_lngElapsedMS, 0);
    m_lngBytesPerSec = 0;
    cmdDo->setText(QStringLiteral("Start recording"));
    EnableFrames(true);
    m_session->finish(recordedWavPath(), elapsedMS);
    unload();
}

void Form1::clsRecorder_GotData(std::vector<int16_t>& intBuffer, int32_t& lngLen) {
    m_intSamples = intBuffer;
    m_cDSP->ProcessSamples(m_intSamples);
    if (!clsRecorder->IsRecording()) return;
    // Buffers can come faster than the display draws: the meters show the peak of all of them.
    LevelMeter::blockPeaks(m_intSamples, chkStereo->isChecked(), m_newPeakL, m_newPeakR);
    m_lngElapsedMS = static_cast<int32_t>(
        std::nearbyint(static_cast<double>(lngLen) / m_lngBytesPerSec * 1000.0 + m_lngElapsedMS));
    if (!m_cWAV) return;
    int32_t used = 0;
    if (m_cWAV->Encoder_Encode(m_intSamples.data(), lngLen, used) == 10) {
        const QString cause = QString::fromStdString(m_session->writeFailed());
        cmdDo_Click();
        sbar->showMessage(cause);
        message("Write error (no disk space left?)!");
    }
}

void Form1::tmrVis_Timer() {
    if (clsRecorder && clsRecorder->MixerChanged()) followMixer();
    if (!clsRecorder || !clsRecorder->IsRecording()) {
        setPanelText(sbarFileSize, QStringLiteral("Filesize: 0 Bytes"));
        setPanelText(sbarLength, QStringLiteral("Length: 0:00"));
        m_shownSize.reset();
        m_shownSeconds = -1;
        if (clsRecorder && clsRecorder->IsLevelChecking()) showLevels();
        return;
    }
    showLevels();
    // A text is made only when what it shows changes (a size every tenth of
    // a megabyte, the length every second): making it on every tick or buffer
    // would cost more than all the drawing.
    const int64_t fileSize = m_cWAV->FileLength();
    const StatusFormat::ShownSize shownSize = StatusFormat::shownFileSize(fileSize);
    if (shownSize != m_shownSize) {
        m_shownSize = shownSize;
        setPanelText(sbarFileSize,
                     QStringLiteral("Filesize: ") + StatusFormat::FormatFileSize(fileSize));
    }
    const int32_t seconds = StatusFormat::shownSeconds(m_lngElapsedMS);
    if (seconds != m_shownSeconds) {
        m_shownSeconds = seconds;
        setPanelText(sbarLength,
                     QStringLiteral("Length: ") + StatusFormat::FormatTime(m_lngElapsedMS));
    }
}

void Form1::showLevels() {
    if (m_newPeakL >= 0) {
        m_drawnPeakL = std::exchange(m_newPeakL, -1);
        m_drawnPeakR = std::exchange(m_newPeakR, -1);
    }
    const MeterLevels levels =
        LevelMeter::addPeaks(m_drawnPeakL, m_drawnPeakR, *m_cSmoothL, *m_cSmoothR);
    // Where no one can see the window nothing is drawn: without a display its
    // painting is switched off; minimized (or unmapped) it is not exposed. Once
    // it is again, the next tick draws what has changed since.
    if (updatesEnabled() && windowHandle() && windowHandle()->isExposed()) drawDisplays(levels);
}

// Most ticks come between two buffers: a picture that would be drawn from
// what it already shows is left as it is (the waveform shows only the samples,
// a meter only its level, the spectrum its bars, which fall from tick to tick
// until the samples hold them).
void Form1::drawDisplays(const MeterLevels& levels) {
    if (m_intSamples != m_drawnSamples) {
        m_cDraw->DrawAmplitudes(m_intSamples, picAmpl->surface());
        picAmpl->showDrawing();
        m_drawnSamples = m_intSamples;
    }
    if (!m_cDraw->FrequenciesUnchanged(m_intSamples)) {
        m_cDraw->DrawFrequencies(m_intSamples, picFreq->surface());
        picFreq->showDrawing();
    }
    for (auto [meter, level, drawn] : {std::tuple{picVUL, levels.left, &m_drawnLevelL},
                                       std::tuple{picVUR, levels.right, &m_drawnLevelR}}) {
        if (level == *drawn) continue;
        LevelMeter::DrawVU(meter->surface(), meter->width(), meter->height(), level);
        meter->showDrawing();
        *drawn = level;
    }
}

// The panels are written 40 times a second; an unchanged text must not
// cost a relayout and repaint of the status bar.
void Form1::setPanelText(QLabel* panel, const QString& text) {
    if (panel->text() == text) return;
    panel->setText(text);
    panel->setAccessibleDescription(text);
}

QString Form1::fileSizePanel() const { return sbarFileSize->text(); }

QString Form1::statusMessage() const { return sbar->currentMessage(); }

QString Form1::lengthPanel() const { return sbarLength->text(); }

QLabel* Form1::fileLabel() const { return sbarFile; }

QString Form1::inputPanel() const { return sbarInput->isHidden() ? QString() : sbarInput->text(); }

void Form1::EnableFrames(bool enabled) {
    frmOut->setEnabled(enabled);
    frmInp->setEnabled(enabled);
}

QString Form1::recordButtonCaption() const { return cmdDo->text(); }

int Form1::exitStatus() const { return m_session->exitStatus(); }

void Form1::setSavedReport(std::FILE* terminal, Notifier* notifier) {
    m_session->setSavedReport(terminal, notifier);
}

void Form1::closeEvent(QCloseEvent* event) {
    if (!m_unloadRequested) runHandler([this] { Form_Unload(); });
    event->accept();
}

void Form1::Form_Unload() {
    if (clsRecorder && clsRecorder->IsRecording()) cmdDo_Click();
    unload();
}

// The window goes away at once; the program ends when the handler that asked
// for it has returned (a message box it still shows keeps running until then).
void Form1::unload() {
    if (m_unloadRequested) return;
    m_unloadRequested = true;
    Timer1->stop();
    tmrVis->stop();
    hide();
}

void Form1::message(const std::string& text, const std::string& detail) {
    m_services.messageBox.show(MessageBox::Icon::Warning, kCaption, text, detail);
}

void Form1::runHandler(const std::function<void()>& handler) {
    ++m_handlerDepth;
    try {
        handler();
    } catch (const RaisedError& error) {
        reportUnhandled(error);
    }
    --m_handlerDepth;
    if (m_handlerDepth == 0 && m_unloadRequested && !m_unloaded) {
        m_unloaded = true;
        // The handler may have been called by the recorder itself, so the objects
        // are released from the event loop, after every caller has returned.
        QMetaObject::invokeMethod(
            this, [this] { releaseObjects(); }, Qt::QueuedConnection);
    }
}

void Form1::releaseObjects() {
    m_session->detach();
    m_cEncoder.reset();
    clsRecorder.reset();
    m_cWAV.reset();
    m_cDSP.reset();
    m_cDraw.reset();
    m_cSmoothR.reset();
    m_cSmoothL.reset();
    if (m_onUnloaded) m_onUnloaded();
}

void Form1::reportUnhandled(const RaisedError& error) {
    ErrorReport::show(error, m_services.messageBox);
    // An error that follows another cause (a write error, then the MP3 step
    // failing for want of room) does not hide it: the first cause is the status.
    m_session->noteExitStatus(ExitStatus::kUnhandledError);
    m_terminate(m_session->exitStatus());
}
