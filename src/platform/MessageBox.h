#pragma once

#include <string>

// Modal message boxes with a single OK button. The program shows Qt boxes
// (QtMessageBox); tests record them (FakeMessageBox).
class MessageBox {
  public:
    enum class Icon { Warning, Critical };
    virtual ~MessageBox() = default;
    // Returns when the user has dismissed the box. detail, when not empty,
    // stands under the text and says why. Where no one can see a window
    // (unattended()), the box writes "quillet: " and its text as one line to
    // standard error instead (the caller prints its detail where it belongs)
    // and counts as answered at once.
    virtual void show(Icon icon, const std::string& title, const std::string& text,
                      const std::string& detail = {}) = 0;
    // True when no one can see a box, so none may wait for an answer.
    virtual bool unattended() const { return false; }
};
