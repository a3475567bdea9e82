#pragma once

#include <string>

class QWidget;

// The save-file form of the system's file dialog.
class FileDialog {
  public:
    virtual ~FileDialog() = default;
    // Shows the dialog over owner with one filter ("Description (*.ext)"),
    // open in the folder of `current` (a path) with its file name filled in; a
    // name typed without an extension gets `extension`. Choosing an existing
    // file asks first whether to replace it. Returns the chosen path, or an
    // empty string when the user cancelled.
    virtual std::string getSaveFileName(QWidget* owner, const std::string& filter,
                                        const std::string& extension,
                                        const std::string& current) = 0;
};
