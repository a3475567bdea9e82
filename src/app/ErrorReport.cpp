#include "app/ErrorReport.h"

#include <cstdio>
#include <string>

#include "platform/MessageBox.h"
#include "platform/ProgramName.h"
#include "platform/RaisedError.h"

void ErrorReport::show(const RaisedError& error, MessageBox& messageBox) {
    const std::string report =
        "Error " + std::to_string(error.number()) + "\n\n" + error.description();
    std::fprintf(stderr, "%s: error %d: %s\n", ProgramName::base().c_str(), error.number(),
                 error.description().c_str());
    std::fflush(stderr);
    // Where no one can see the box, that line is the whole report.
    if (!messageBox.unattended())
        messageBox.show(MessageBox::Icon::Critical, ProgramName::base(), report);
}
