#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// The program's one exception type: a failure carried as number, source and
// description. Sources are "<executable base name>.<routine word>", built with
// RaisedError::source(); some errors carry no source at all.
class RaisedError : public std::runtime_error {
  public:
    RaisedError(int32_t number, std::string source, std::string description)
        : std::runtime_error(description),
          m_number(number),
          m_source(std::move(source)),
          m_description(std::move(description)) {}

    int32_t number() const { return m_number; }
    const std::string& source() const { return m_source; }
    const std::string& description() const { return m_description; }

    // "quillet.lameConvert" for routineWord "lameConvert".
    static std::string source(const std::string& routineWord);

  private:
    int32_t m_number;
    std::string m_source;
    std::string m_description;
};
