#include "app/StatusBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <array>

#include "PaintCounter.h"

namespace {

// A window holding only a bar laid out as the recorder's: size and length
// sharing the left half, the file the right.
struct Bar {
    QWidget window;
    StatusBar* bar = new StatusBar(&window);
    std::array<QLabel*, 3> panels{new QLabel(QStringLiteral("Filesize: 0 Bytes"), bar),
                                  new QLabel(QStringLiteral("Length: 0:00"), bar),
                                  new QLabel(QStringLiteral("/home/user/rec.wav"), bar)};
    PaintCounter counter;

    Bar() {
        bar->setSizeGripEnabled(false);
        bar->addWidget(panels[0], 1);
        bar->addWidget(panels[1], 1);
        bar->addWidget(panels[2], 2);
        window.resize(420, 30);
        bar->setGeometry(0, 0, 420, 30);
        for (QLabel* panel : panels) panel->installEventFilter(&counter);
        bar->installEventFilter(&counter);
        window.show();
    }
    // What the window's pixels show, against the same widgets painted anew.
    QImage onScreen() const { return window.screen()->grabWindow(window.winId()).toImage(); }
    QImage paintedAnew() { return window.grab().toImage(); }
};

// The Windows style frames each panel, and a moved panel's old frame must go:
// the bar's own repaint is then needed, as it is not with a frameless style.
class StatusBarTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { QApplication::setStyle(QStringLiteral("Windows")); }
};

TEST_F(StatusBarTest, AChangedTextThatMovesNoPanelRepaintsThatPanelAlone) {
    Bar bar;
    for (QLabel* panel : bar.panels) ASSERT_TRUE(bar.counter.waitFor(panel, 1));
    const QRect lengthPlace = bar.panels[1]->geometry();
    const int sizePaints = bar.counter.paints[bar.panels[0]];
    const int filePaints = bar.counter.paints[bar.panels[2]];
    const int lengthPaints = bar.counter.paints[bar.panels[1]];

    bar.panels[1]->setText(QStringLiteral("Length: 0:01"));
    ASSERT_TRUE(bar.counter.waitFor(bar.panels[1], lengthPaints + 1));
    QCoreApplication::processEvents();

    EXPECT_EQ(bar.panels[1]->geometry(), lengthPlace);
    EXPECT_EQ(bar.counter.paints[bar.panels[0]], sizePaints);
    EXPECT_EQ(bar.counter.paints[bar.panels[2]], filePaints);
    EXPECT_EQ(bar.onScreen(), bar.paintedAnew());
}

// Texts that move the panels (a longer size), hide one (a message over the
// panels) or show it again: every pixel as a bar painted anew would show.
TEST_F(StatusBarTest, ChangesThatMovePanelsShowTheWholeBarAnew) {
    Bar bar;
    for (QLabel* panel : bar.panels) ASSERT_TRUE(bar.counter.waitFor(panel, 1));
    const QRect lengthPlace = bar.panels[1]->geometry();
    int lengthPaints = bar.counter.paints[bar.panels[1]];

    bar.panels[0]->setText(QStringLiteral("Filesize: 1234567.8 MB of a very long take"));
    ASSERT_TRUE(bar.counter.waitFor(bar.panels[1], ++lengthPaints));
    QCoreApplication::processEvents();
    EXPECT_NE(bar.panels[1]->geometry(), lengthPlace);
    EXPECT_EQ(bar.onScreen(), bar.paintedAnew()) << "after the longer text";

    bar.bar->showMessage(QStringLiteral("Recording refused"));
    ASSERT_TRUE(bar.counter.waitFor(bar.bar, bar.counter.paints[bar.bar] + 1));
    EXPECT_TRUE(bar.panels[1]->isHidden());
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.onScreen(), bar.paintedAnew()) << "with the message";

    bar.bar->clearMessage();
    ASSERT_TRUE(bar.counter.waitFor(bar.panels[1], ++lengthPaints));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.onScreen(), bar.paintedAnew()) << "with the panels again";
}

}  // namespace
