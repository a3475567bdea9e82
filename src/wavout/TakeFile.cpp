#include "wavout/TakeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/PosixFile.h"

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// path with suffix put in front of its extension: rec.wav, "-1" -> rec-1.wav.
std::string withSuffix(const std::string& path, const std::string& suffix) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    if (!hasExtension) return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

std::string stampOf(int64_t modified) {
    const auto when = static_cast<std::time_t>(std::max<int64_t>(0, modified));
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &local);
    return stamp;
}

int64_t modifiedTimeOf(const std::string& path) {
    const int fd =
        PosixFile::open(path, PosixFile::Access::Read, PosixFile::Disposition::OpenExisting);
    const int64_t modified = PosixFile::modifiedTime(fd);
    PosixFile::close(fd);
    return modified;
}

std::string systemText(int code) { return std::strerror(code); }

}  // namespace

TakeFile::~TakeFile() {
    finish();
    release();
}

std::string TakeFile::partName(const std::string& wav, int number) {
    char digits[16] = {};
    std::snprintf(digits, sizeof digits, ".%03d", number);
    const bool wavExtension = wav.size() > 4 && (wav.compare(wav.size() - 4, 4, ".wav") == 0 ||
                                                 wav.compare(wav.size() - 4, 4, ".WAV") == 0);
    return wav + digits + (wavExtension ? wav.substr(wav.size() - 4) : std::string());
}

bool TakeFile::unfinished(const std::string& wav) {
    return PosixFile::hasEntry(markerName(wav)) && PosixFile::length(wav) > 0;
}

bool TakeFile::hasMp3() const { return !m_mp3File.empty() && PosixFile::exists(m_mp3File); }

bool TakeFile::fail(int code, const std::string& text) {
    m_error = {code, text};
    return false;
}

int TakeFile::open(const std::string& wav) {
    // Still locked, so untouched since: no take to keep.
    const bool ownEmpty =
        m_wavFd != -1 && !m_markerMade && m_emptyTake == wav && PosixFile::isFileAt(m_wavFd, wav);
    finish();
    if (!ownEmpty) release();
    m_emptyTake.clear();
    m_error = {};
    m_moved = {};
    m_files = {wav};
    // The locks come before any change: files another copy is writing stay as they are.
    const bool locked = ownEmpty || (lockWav(wav) && lockMp3Folder() && moveEarlierTake(wav));
    const bool ready = locked && moveLoneMp3() && makeMarker(wav);
    if (!ready || !PosixFile::truncate(m_wavFd, 0)) {
        if (ready) fail(errno, wav + ": " + systemText(errno));
        // A start refused leaves nothing behind: not even the file it made.
        if (m_madeWav && PosixFile::isFileAt(m_wavFd, wav) && PosixFile::size(m_wavFd) == 0)
            PosixFile::remove(wav);
        finish();
        release();
        m_files.clear();
        return -1;
    }
    return m_wavFd;
}

bool TakeFile::lockWav(const std::string& wav) {
    m_wavFd = PosixFile::open(wav, PosixFile::Access::Write, PosixFile::Disposition::OpenExisting);
    m_madeWav = false;
    if (m_wavFd == -1 && errno == ENOENT) {
        m_wavFd = PosixFile::open(wav, PosixFile::Access::Write, PosixFile::Disposition::CreateNew);
        m_madeWav = m_wavFd != -1;
    }
    if (m_wavFd == -1) return fail(errno, wav + ": " + systemText(errno));
    if (!PosixFile::lockExclusive(m_wavFd))
        return fail(EWOULDBLOCK, "another copy of the program is recording into " + wav);
    return true;
}

// Every take of a folder converts into the same MP3: one take at a time may
// write it, whatever WAV it records into.
bool TakeFile::lockMp3Folder() {
    if (m_mp3File.empty()) return true;
    m_folderFd = PosixFile::openFolder(folderOf(m_mp3File));
    // A folder that cannot be opened cannot take the MP3 either; the conversion says so.
    if (m_folderFd == -1) return true;
    if (!PosixFile::lockExclusive(m_folderFd))
        return fail(EWOULDBLOCK, "another copy of the program is recording into " + m_mp3File);
    return true;
}

// A take in wav (audio, with or without its marker) goes to dated names
// before the name is written again; a finished one takes the MP3 beside it along.
bool TakeFile::moveEarlierTake(const std::string& wav) {
    if (PosixFile::size(m_wavFd) <= 0) return true;
    const bool unfinished = PosixFile::hasEntry(markerName(wav));
    std::vector<std::string> take = {wav};
    for (int n = 2; PosixFile::hasEntry(partName(wav, n)); ++n) take.push_back(partName(wav, n));
    const bool withMp3 = !unfinished && !m_mp3File.empty() &&
                         folderOf(m_mp3File) == folderOf(wav) && PosixFile::hasEntry(m_mp3File);
    if (withMp3) take.push_back(m_mp3File);
    std::vector<std::string> movedTo;
    const bool moved = moveAside(take, PosixFile::modifiedTime(m_wavFd), movedTo);
    if (!movedTo.empty()) m_moved.wav = movedTo.front();
    if (withMp3 && movedTo.size() == take.size()) m_moved.mp3 = movedTo.back();
    m_moved.unfinished = unfinished;
    if (!moved) return false;
    // The lock goes with the moved file; the name gets a new one.
    PosixFile::close(m_wavFd);
    return lockWav(wav);
}

bool TakeFile::moveLoneMp3() {
    if (m_mp3File.empty() || !PosixFile::hasEntry(m_mp3File)) return true;
    std::vector<std::string> movedTo;
    const bool moved = moveAside({m_mp3File}, modifiedTimeOf(m_mp3File), movedTo);
    if (!movedTo.empty()) m_moved.mp3 = movedTo.front();
    return moved;
}

// Renames files to their names with the stamp of modified, all with one
// suffix that none of them has taken yet. movedTo: the names they got, in order.
bool TakeFile::moveAside(const std::vector<std::string>& files, int64_t modified,
                         std::vector<std::string>& movedTo) {
    const std::string stamp = stampOf(modified);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string suffix = stamp;
        if (attempt > 1) suffix.append("-").append(std::to_string(attempt));
        std::vector<std::string> targets;
        // A continuation file follows its WAV's new name.
        for (size_t i = 0; i < files.size(); ++i) {
            const bool part = i > 0 && files[i] == partName(files[0], static_cast<int>(i) + 1);
            targets.push_back(part ? partName(targets[0], static_cast<int>(i) + 1)
                                   : withSuffix(files[i], suffix));
        }
        if (std::any_of(targets.begin(), targets.end(), PosixFile::hasEntry)) continue;
        for (size_t i = 0; i < files.size(); ++i) {
            if (!PosixFile::renameNoReplace(files[i], targets[i])) {
                const int code = errno;
                if (i == 0 && code == EEXIST) break;  // taken meanwhile: the next suffix
                return fail(code, "could not move " + files[i] + " aside to " + targets[i] + ": " +
                                      systemText(code));
            }
            movedTo.push_back(targets[i]);
        }
        if (movedTo.size() == files.size()) return true;
    }
    return fail(EEXIST, "could not move " + files[0] + " aside: every dated name is taken");
}

bool TakeFile::makeMarker(const std::string& wav) {
    const std::string marker = markerName(wav);
    const int fd =
        PosixFile::open(marker, PosixFile::Access::Write, PosixFile::Disposition::CreateAlways);
    if (fd == -1) {
        const int code = errno;
        if (code == ELOOP) return fail(code, marker + " is a symbolic link");
        return fail(code, marker + ": " + systemText(code));
    }
    PosixFile::close(fd);
    m_markerMade = true;
    return true;
}

int TakeFile::openNextPart() {
    if (!m_markerMade) {
        fail(EBADF, "no take is open");
        return -1;
    }
    const std::string name = partName(m_files.front(), static_cast<int>(m_files.size()) + 1);
    const int fd =
        PosixFile::open(name, PosixFile::Access::Write, PosixFile::Disposition::CreateNew);
    if (fd == -1) {
        fail(errno, name + ": " + systemText(errno));
        return -1;
    }
    PosixFile::close(m_partFd);
    m_partFd = fd;
    m_files.push_back(name);
    return fd;
}

void TakeFile::finish(bool holdsAudio) {
    if (m_markerMade && !holdsAudio && m_files.size() == 1) m_emptyTake = m_files.front();
    if (m_markerMade && !m_files.empty()) PosixFile::remove(markerName(m_files.front()));
    m_markerMade = false;
    PosixFile::close(m_partFd);
    m_partFd = -1;
}

void TakeFile::release() {
    PosixFile::close(m_wavFd);
    PosixFile::close(m_folderFd);
    m_wavFd = -1;
    m_folderFd = -1;
}
