// The anchor for start-up time and idle memory: the smallest Qt Widgets window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal Qt Window"));
    window.resize(359, 218);
    window.show();
    return QApplication::exec();
}
