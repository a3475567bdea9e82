#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/MessageBox.h"

// Records every box instead of blocking. onShow, when set, runs while the box
// would be open, to stand for the events a modal loop still handles. Set
// noOneWatches to stand for a run where no one can see a window.
class FakeMessageBox : public MessageBox {
  public:
    struct Shown {
        Icon icon;
        std::string title;
        std::string text;
        std::string detail;
    };

    void show(Icon icon, const std::string& title, const std::string& text,
              const std::string& detail = {}) override {
        shown.push_back({icon, title, text, detail});
        if (onShow) onShow(shown.back());
    }

    bool unattended() const override { return noOneWatches; }

    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const auto& box : shown) result.push_back(box.text);
        return result;
    }

    std::vector<Shown> shown;
    std::function<void(const Shown&)> onShow;
    bool noOneWatches = false;
};
