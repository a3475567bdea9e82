#pragma once

#include <string>

// Modal message boxes with a single OK button. The program shows Qt boxes
// (QtMessageBox); tests record them (FakeMessageBox).
class MessageBox {
public:
    enum class Icon { Warning, Critical };
    virtual ~MessageBox() = default;
    // Returns when the user has dismissed the box.
    virtual void show(Icon icon, const std::string& title, const std::string& text) = 0;
};
