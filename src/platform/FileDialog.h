#pragma once

#include <string>

class QWidget;

// The open-file form of the system's file dialog.
class FileDialog {
public:
    virtual ~FileDialog() = default;
    // Shows the dialog over owner with one filter ("Description (*.ext)").
    // Returns the chosen path, or an empty string when the user cancelled.
    virtual std::string getOpenFileName(QWidget* owner, const std::string& filter) = 0;
};
