/*
 * Tests walking the chunks of RIFF files with RiffFile: descend looks for a form or chunk from the
 * current position and steps into it, and ascend moves on to its end. Files are built with
 * WavBuilder, and the expected positions are worked out from the sizes of the parts.
 */
#include "mp3/RiffFile.h"

#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "WavBuilder.h"

namespace {

uint32_t id(const char* text) { return RiffFile::fourcc(text); }

TEST(RiffFile, FourccPadsWithBlanks) {
    EXPECT_EQ(RiffFile::fourcc("fmt"), RiffFile::fourcc("fmt "));
    // The first letter is the lowest byte: 0x52 is R and 0x46 is F.
    EXPECT_EQ(RiffFile::fourcc("RIFF"), 0x46464952u);
}

TEST(RiffFile, DescendsToTheMatchingFormAndChunksWithTheirPositions) {
    TempDir dir;
    // An "AVI " form first, then the WAVE form: odd-sized chunks with pad bytes,
    // a chunk after the form's end that a search inside it must not find.
    const std::string avi = wav::riff("AVI ", wav::chunk("data", "abc"));
    const std::string wave =
        wav::riff("WAVE", wav::chunk("odd ", "x") + wav::chunk("fmt ", "0123456789ABCDEF") +
                              wav::chunk("LIST", "INFO") + wav::chunk("data", "wxyz"));
    wav::write(dir.file("a.riff"), avi + wave + wav::chunk("late", "after"));

    RiffFile file;
    ASSERT_TRUE(file.open(dir.file("a.riff")));
    RiffFile::Chunk riff;
    riff.formType = id("WAVE");
    ASSERT_TRUE(file.descend(riff, nullptr, RiffFile::Find::Riff));
    const int64_t waveStart = static_cast<int64_t>(avi.size());
    // dataOffset lies behind the id and the size, 8 bytes in. The position is 4 further, as the
    // form type has been read too.
    EXPECT_EQ(riff.dataOffset, waveStart + 8);
    EXPECT_EQ(file.position(), waveStart + 12);

    RiffFile::Chunk fmt;
    fmt.id = id("fmt");
    ASSERT_TRUE(file.descend(fmt, &riff, RiffFile::Find::Chunk));
    EXPECT_EQ(fmt.size, 16u);
    // The "odd " chunk takes 8 + 1 + 1 pad byte = 10, and the last 8 are the header of "fmt ".
    EXPECT_EQ(fmt.dataOffset, waveStart + 12 + 10 + 8);
    char text[4];
    ASSERT_EQ(file.read(text, 4), 4);
    EXPECT_EQ(std::string(text, 4), "0123");
    ASSERT_TRUE(file.ascend(fmt));
    EXPECT_EQ(file.position(), fmt.dataOffset + 16);

    RiffFile::Chunk data;
    data.id = id("data");
    ASSERT_TRUE(file.descend(data, &riff, RiffFile::Find::Chunk));
    EXPECT_EQ(data.size, 4u);
    ASSERT_EQ(file.read(text, 4), 4);
    EXPECT_EQ(std::string(text, 4), "wxyz");

    RiffFile::Chunk late;
    late.id = id("late");
    const int64_t afterData = file.position();
    EXPECT_FALSE(file.descend(late, &riff, RiffFile::Find::Chunk));
    // A failed search puts the position back. The same search without a parent then starts here
    // and is free to run past the end of the form.
    EXPECT_EQ(file.position(), afterData);
    EXPECT_TRUE(file.descend(late, nullptr, RiffFile::Find::Chunk));
}

TEST(RiffFile, SearchFailsOnMissingChunksTruncatedHeadersAndMissingFiles) {
    TempDir dir;
    // Three letters at the end are too few for a chunk header, so the search must stop there as
    // not found.
    wav::write(dir.file("short.riff"), wav::riff("WAVE", wav::chunk("fmt ", "12")) + "dat");
    RiffFile file;
    EXPECT_FALSE(file.open(dir.file("missing.riff")));
    ASSERT_TRUE(file.open(dir.file("short.riff")));
    RiffFile::Chunk riff;
    riff.formType = id("WAVE");
    ASSERT_TRUE(file.descend(riff, nullptr, RiffFile::Find::Riff));
    RiffFile::Chunk data;
    data.id = id("data");
    EXPECT_FALSE(file.descend(data, nullptr, RiffFile::Find::Chunk));
    RiffFile::Chunk other;
    other.formType = id("AVI ");
    // Searches start from the current position, so the form is looked for from the beginning
    // again.
    file.seek(0, RiffFile::SeekFrom::Begin);
    EXPECT_FALSE(file.descend(other, nullptr, RiffFile::Find::Riff));
}

}  // namespace
