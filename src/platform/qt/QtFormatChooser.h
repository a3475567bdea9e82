#pragma once

#include "platform/FormatChooser.h"

// The format chooser as a modal Qt dialog titled by the caller: a list of
// format types ("formatTags") and a list of the chosen type's attributes
// ("attributes"), both filled from choice.offers, with OK and Cancel. The event loop keeps running
// while it is open.
class QtFormatChooser : public FormatChooser {
  public:
    int32_t choose(FormatChoice& choice) override;
};
