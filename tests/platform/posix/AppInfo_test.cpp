/*
 * Checks where the program keeps its files: the user's data folder, worked out from XDG_DATA_HOME
 * and HOME, and the program's own folder when that is writable. The first test changes both
 * variables of the running process for each row of a table and puts them back after the last one,
 * through a helper that can remove a variable as well as set it.
 */
#include "platform/posix/AppInfo.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

void setOrUnset(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

}  // namespace

TEST(AppInfo, UserDataFolderFollowsXdgDataHomeElseTheHome) {
    // Taken from the password database, which does not depend on HOME, so it holds for the rows
    // that unset HOME or make it relative.
    const std::string passwdHome = getpwuid(getuid())->pw_dir;
    struct Case {
        std::optional<std::string> xdgDataHome, home;
        std::string expected;
    };
    const Case cases[] = {
        {"/data", "/home/u", "/data/quillet"},
        {"/data/", "/home/u", "/data/quillet"},
        {"/", "/home/u", "/quillet"},
        // The XDG rules ignore a relative or empty value.
        {"data", "/home/u", "/home/u/.local/share/quillet"},
        {"", "/home/u", "/home/u/.local/share/quillet"},
        {std::nullopt, "/home/u", "/home/u/.local/share/quillet"},
        {std::nullopt, "/", "/.local/share/quillet"},
        // No usable HOME: the home of the user's account.
        {std::nullopt, std::nullopt, passwdHome + "/.local/share/quillet"},
        {std::nullopt, "relative", passwdHome + "/.local/share/quillet"},
    };
    // setenv and unsetenv may invalidate what getenv returned, so both values are copied into
    // strings before the loop. An unset variable stays apart from an empty one.
    const char* savedXdg = std::getenv("XDG_DATA_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::optional<std::string> oldXdg =
        savedXdg ? std::optional<std::string>(savedXdg) : std::nullopt;
    const std::optional<std::string> oldHome =
        savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
    for (const Case& c : cases) {
        setOrUnset("XDG_DATA_HOME", c.xdgDataHome);
        setOrUnset("HOME", c.home);
        // EXPECT and not ASSERT: a failing row must not leave the test before the variables are
        // restored.
        EXPECT_EQ(AppInfo::userDataFolder(), c.expected)
            << "XDG_DATA_HOME=" << c.xdgDataHome.value_or("(unset)")
            << " HOME=" << c.home.value_or("(unset)");
    }
    setOrUnset("XDG_DATA_HOME", oldXdg);
    setOrUnset("HOME", oldHome);
}

TEST(AppInfo, FilesStayBesideAProgramWhoseFolderIsWritable) {
    ASSERT_EQ(access(AppInfo::executableFolder().c_str(), W_OK), 0);
    EXPECT_EQ(AppInfo::filesFolder(), AppInfo::executableFolder());
}
