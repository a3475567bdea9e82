/*
 * Runs a simulated card by way of files in a temporary directory. The constructor writes a
 * configuration that gives the ALSA plugin its paths; the plugin then appends to the log and
 * rewrites the state, which the readers here parse afresh on each call. Control goes the other way
 * through the server file, whose content the plugin compares with what it read at open.
 */
#include "ShapeCard.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

}  // namespace

std::string shapeCardConfig(const std::string& shape, const std::string& log,
                            const std::string& state, const std::string& server,
                            const std::vector<std::pair<std::string, std::string>>& init) {
    std::ostringstream text;
    text << "ctl_type.quillet_shape { lib \"" << QUILLET_SHAPE_PLUGIN << "\" }\n"
         << "pcm.!default { type null }\n"
         << "ctl.!default {\n  type quillet_shape\n  shape \"" << shape << "\"\n"
         << "  log \"" << log << "\"\n  state \"" << state << "\"\n  server \"" << server
         << "\"\n  init {\n";
    // Each value list is quoted as one string, such as "0 0", which the plugin splits into
    // channels itself.
    for (const auto& [name, values] : init) text << "    \"" << name << "\" \"" << values << "\"\n";
    text << "  }\n}\n";
    return text.str();
}

ShapeCard::ShapeCard(const std::string& shape,
                     const std::vector<std::pair<std::string, std::string>>& init) {
    // This matches the initial m_generation, so the first restart writes "1" and handles opened
    // under "0" fail.
    writeFile(m_dir.file("server"), "0");
    writeFile(m_dir.file("asound.conf"),
              shapeCardConfig(shape, m_dir.file("writes.log"), m_dir.file("state"),
                              m_dir.file("server"), init));
    setenv("ALSA_CONFIG_PATH", m_dir.file("asound.conf").c_str(), 1);
}

// The variable is cleared before m_dir, a member, is destroyed.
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
        // Including " = " in the prefix keeps "Capture Volume" from matching the line of "Capture
        // Volume,1".
        if (line.rfind(name + " = ", 0) == 0) return line;
    }
    return "";
}

void ShapeCard::restartServer() { writeFile(m_dir.file("server"), std::to_string(++m_generation)); }

void ShapeCard::stopServer() { writeFile(m_dir.file("server"), "down"); }

// A new generation, not the old one, is written: handles opened before the stop stay dead, and
// only new opens work.
void ShapeCard::startServer() { restartServer(); }

// The plugin adds its line before it checks the server, so refused opens count too. A missing file
// gives 0.
int ShapeCard::opens() const {
    std::ifstream file(m_dir.file("writes.log.opens"));
    int count = 0;
    for (std::string line; std::getline(file, line);) ++count;
    return count;
}
