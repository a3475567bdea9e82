#pragma once

#include "platform/MessageBox.h"

class QWidget;

// A QMessageBox per call, application-modal; the event loop keeps running
// (timers and capture notifications are still handled) until it is dismissed.
// On a platform that shows nothing (offscreen, minimal) the box goes to
// standard error and returns at once. A box is never narrower than its
// caption needs in the title bar, so the window system does not cut it.
class QtMessageBox : public MessageBox {
  public:
    void show(Icon icon, const std::string& title, const std::string& text,
              const std::string& detail = {}) override;
    bool unattended() const override;

  private:
    static QWidget* owner();
};
