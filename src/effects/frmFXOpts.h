#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

#include "vis/DrawSurface.h"

class QLabel;
class QPushButton;
class QSlider;
class QTabBar;
class QWidget;
class clsDSP;

// "effects settings": a modal tool window with four pages (echo, phase shift,
// equalizer, amplifier) whose sliders write straight into the effects
// processor passed in; the dialog keeps no copy of the settings. Opening puts
// the processor's values on the sliders and writes only the amplifier value
// back, unchanged; closing writes nothing.
//
//     frmFXOpts::ShowEx(m_cDSP, this);   // returns when the dialog is closed
//
// The constructor does everything but the modal run, so tests can show the
// dialog without blocking and move its sliders (every value change of a
// slider is a user change: the initial values are set before the actions are
// connected).
class frmFXOpts : public QDialog {
    Q_OBJECT
  public:
    // Builds and shows the dialog modally over owner; returns when it closes.
    static void ShowEx(clsDSP& dsp, QWidget* owner);

    // Builds the dialog over dsp (kept by reference, never owned) without
    // showing it.
    frmFXOpts(clsDSP& dsp, QWidget* owner);

    // The curve box's drawing area (inner pixels of picEQAmp).
    const DrawSurface& eqCurve() const { return m_surface; }

    // Controls, as the window lays them out (pixels: twips / 15).
    QTabBar* strip;
    QWidget* picReverb;
    QSlider* sldReverbLen;
    QSlider* sldReverbAmp;
    QWidget* picShift;
    QSlider* sldShDry;
    QSlider* sldShWet;
    QSlider* sldShFb;
    QSlider* sldShSwpRate;
    QSlider* sldShSwpRange;
    QSlider* sldShFreq;
    QLabel* lblCodeProj;
    QWidget* picEQ;
    QLabel* picEQAmp;
    std::vector<QSlider*> sldEQ;
    std::vector<QLabel*> lblEQID;
    QWidget* picAmpl;
    QSlider* sldAmplDB;
    QLabel* lblAmplDB;
    QPushButton* cmdClose;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildEchoPage();
    void buildShiftPage();
    void buildEqualizerPage();
    void buildAmplifierPage();
    void putValuesOnSliders();
    void connectActions();
    void placeBands();
    void DrawEQCurve();

    void strip_Click();
    void sldAmplDB_Change();
    void sldEQ_Change(size_t Index);

    clsDSP& m_cDSP;
    DrawSurface m_surface;
};
