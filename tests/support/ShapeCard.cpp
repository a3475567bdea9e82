/*
 * Builds an ALSA configuration for a simulated card and then steers and observes that card purely
 * through files in one temporary directory. The constructor writes the server and configuration
 * files before it publishes the configuration path, so a control handle must be opened after
 * construction to reach this card. From then on the plugin and this class share the log, state,
 * server and read-counter files, and each query rereads its file.
 */
#include "ShapeCard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

}  // namespace

namespace {

// The quotes keep a name with spaces or an index, such as "Capture Switch,1", together as one
// configuration key.
void writeValues(std::ostringstream& text, const char* field, const ShapeCard::Values& values) {
    text << "  " << field << " {\n";
    for (const auto& [name, value] : values) text << "    \"" << name << "\" \"" << value << "\"\n";
    text << "  }\n";
}

}  // namespace

std::string shapeCardConfig(const std::string& shape, const std::string& log,
                            const std::string& state, const std::string& server,
                            const ShapeCard::Values& init, const ShapeCard::Faults& faults,
                            const std::string& reads) {
    std::ostringstream text;
    text << "ctl_type.quillet_shape { lib \"" << QUILLET_SHAPE_PLUGIN << "\" }\n"
         << "pcm.!default { type null }\n"
         << "ctl.!default {\n  type quillet_shape\n  shape \"" << shape << "\"\n"
         << "  log \"" << log << "\"\n  state \"" << state << "\"\n  server \"" << server << "\"\n";
    // Without a counter file the plugin numbers no reads, so neither read_error nor change_after
    // can trigger.
    if (!reads.empty()) text << "  reads \"" << reads << "\"\n";
    if (faults.readError) text << "  read_error " << faults.readError << "\n";
    if (faults.changeAfter) text << "  change_after " << faults.changeAfter << "\n";
    writeValues(text, "init", init);
    writeValues(text, "change", faults.change);
    writeValues(text, "refuse", faults.refuse);
    text << "}\n";
    return text.str();
}

std::string shapeCardConfig(const std::string& shape, const std::string& log,
                            const std::string& state, const std::string& server,
                            const ShapeCard::Values& init) {
    return shapeCardConfig(shape, log, state, server, init, {}, "");
}

ShapeCard::ShapeCard(const std::string& shape, const Values& init)
    : ShapeCard(shape, init, Faults{}) {}

ShapeCard::ShapeCard(const std::string& shape, const Values& init, const Faults& faults) {
    // Matches the initial m_generation; a handle remembers this content when it opens and fails
    // once it differs.
    writeFile(m_dir.file("server"), "0");
    writeFile(m_dir.file("asound.conf"),
              shapeCardConfig(shape, m_dir.file("writes.log"), m_dir.file("state"),
                              m_dir.file("server"), init, faults, m_dir.file("reads")));
    setenv("ALSA_CONFIG_PATH", m_dir.file("asound.conf").c_str(), 1);
}

ShapeCard::~ShapeCard() { unsetenv("ALSA_CONFIG_PATH"); }

std::vector<std::string> ShapeCard::writes() const {
    std::vector<std::string> lines;
    std::ifstream file(m_dir.file("writes.log"));
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

void ShapeCard::clearWrites() const { writeFile(m_dir.file("writes.log"), ""); }

std::string ShapeCard::value(const std::string& name) const {
    std::ifstream file(m_dir.file("state"));
    for (std::string line; std::getline(file, line);) {
        // Matching from the line's start through " = " keeps "Capture Switch" from finding "Mic
        // Capture Switch" or "Capture Switch,1".
        if (line.rfind(name + " = ", 0) == 0) return line;
    }
    return "";
}

void ShapeCard::restartServer() { writeFile(m_dir.file("server"), std::to_string(++m_generation)); }

void ShapeCard::stopServer() { writeFile(m_dir.file("server"), "down"); }

// A new number, not the old one: after a stop and start, "0" has become "1", so handles from
// before the stop stay dead while new opens succeed.
void ShapeCard::startServer() { restartServer(); }

int ShapeCard::opens() const {
    std::ifstream file(m_dir.file("writes.log.opens"));
    int count = 0;
    for (std::string line; std::getline(file, line);) ++count;
    return count;
}

int ShapeCard::reads() const {
    std::ifstream file(m_dir.file("reads"));
    int count = 0;
    file >> count;
    return count;
}

// Under the lock the card's handles take, so none reads half a file.
void ShapeCard::set(const std::string& name, const std::string& values) {
    // Without O_CREAT, this does nothing until a first open of the card has created the state
    // file.
    const int fd = ::open(m_dir.file("state").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    flock(fd, LOCK_EX);
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(got));
    std::istringstream lines(text);
    std::string result;
    // Only an existing line is replaced; a name absent from the state is not added.
    for (std::string line; std::getline(lines, line);)
        result += (line.rfind(name + " = ", 0) == 0 ? name + " = " + values : line) + "\n";
    // Rewriting in place keeps the file that other handles lock and watch; offset 0 is needed
    // because the reads moved the position to the end.
    if (ftruncate(fd, 0) == 0 && pwrite(fd, result.data(), result.size(), 0) < 0) result.clear();
    ::close(fd);
}
