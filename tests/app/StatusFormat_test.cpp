#include "app/StatusFormat.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

class StatusFormatTest : public testing::Test {
  protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

struct SizeCase {
    double bytes;
    const char* text;
};

TEST_F(StatusFormatTest, FileSizeRangesAndTheirBoundaries) {
    // The unit is chosen before rounding, so 1048575 stays in KB and reads 1024. Values between
    // two ranges, such as 1023.5 between 1023 and 1024, match none and give an empty text, as do
    // negative ones.
    const SizeCase cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {512.5, "512.5 bytes"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {5368709120.0, "5.0 GB"},
        {1023.5, ""},
        {1048575.5, ""},
        {-1, ""},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(StatusFormat::FormatFileSize(c.bytes).toStdString(), c.text) << c.bytes;
    }
}

TEST_F(StatusFormatTest, GivenPatternSetsTheDecimals) {
    EXPECT_EQ(StatusFormat::FormatFileSize(1536, "###0.00"), "1.50 KB");
    EXPECT_EQ(StatusFormat::FormatFileSize(1572864, "0"), "2 MB");
}

TEST_F(StatusFormatTest, DecimalSeparatorFollowsTheLocaleWithoutGrouping) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(StatusFormat::FormatFileSize(1073741823), "1024,0 MB");
    EXPECT_EQ(StatusFormat::FormatFileSize(1572864), "1,5 MB");
    EXPECT_EQ(StatusFormat::FormatFileSize(1023), "1023 bytes");
    EXPECT_EQ(StatusFormat::FormatFileSize(1048575), "1024 KB");
}

TEST(FormatTime, RoundsSecondsToEvenAndHasNoHours) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0:00"},     {499, "0:00"},   {500, "0:00"},    {1500, "0:02"},     {2500, "0:02"},
        {59500, "1:00"}, {61500, "1:02"}, {599400, "9:59"}, {3600000, "60:00"},
    };
    for (const auto& [ms, text] : cases) {
        EXPECT_EQ(StatusFormat::FormatTime(ms).toStdString(), text) << ms;
    }
}

}  // namespace
