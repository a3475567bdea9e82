#pragma once

#include <QLabel>
#include <QString>

// A status-bar panel that shows a path: elided in its middle when it is
// longer than the panel, so the start of the folder and the file name stay
// in sight. The whole path is the panel's tooltip and what a screen reader
// reads as its description.
class PathPanel : public QLabel {
  public:
    explicit PathPanel(QWidget* parent = nullptr);
    void setPath(const QString& path);
    const QString& path() const { return m_path; }
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void showElided();

    QString m_path;
};
