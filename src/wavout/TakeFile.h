#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The files of one take and the rules that keep every take on disk.
//
// A take is its WAV file, the continuation files that follow it past the
// largest file a WAV header can describe (partName), and the MP3 it is
// converted into (with that MP3's ".part"). While a take is written:
// - one copy of the program writes those files: an advisory lock (flock) on
//   the WAV and one on the MP3's folder, taken before anything changes and
//   held until release(), so through the conversion after the take;
// - a marker, the WAV's name and ".recording", lies beside the WAV until the
//   take ends through finish(). Any entry of that name (a file, a link,
//   dangling or not) counts as the marker.
// A new take never writes over an earlier one: open() first moves a take
// found under the names to dated ones (rec-20240131-235959.wav, its
// continuation files with it, and the MP3 beside a finished take as
// temprecord-20240131-235959.mp3; the stamp is the WAV's last-write time,
// "-2", "-3"... when a name is taken). An MP3 without a take is moved by its
// own last-write time. An empty WAV holds nothing and is written over, as is
// a take of no audio this object has just finished (a start that failed after
// the file was made, tried again).
class TakeFile {
  public:
    TakeFile() = default;
    // Ends and releases a take still open.
    ~TakeFile();
    TakeFile(const TakeFile&) = delete;
    TakeFile& operator=(const TakeFile&) = delete;

    // The MP3 the next take is converted into; empty (the default) for none.
    void setMp3File(std::string path) { m_mp3File = std::move(path); }

    // Why the last open() or openNextPart() failed. code is the errno of the
    // failed step (EWOULDBLOCK: another copy holds a lock); text names the file.
    struct Error {
        int code = 0;
        std::string text;
    };
    const Error& error() const { return m_error; }

    // Where open() moved an earlier take (wav empty: none moved), and the MP3
    // (empty: none). unfinished: the take had not ended through finish() (a
    // kill, a crash).
    struct Moved {
        std::string wav;
        std::string mp3;
        bool unfinished = false;
    };
    const Moved& moved() const { return m_moved; }
    // Where open() moved a take that had not ended through finish(); empty when none.
    std::string keptUnfinished() const { return m_moved.unfinished ? m_moved.wav : std::string(); }

    // Starts a new take in wav (releasing an earlier one first): takes the
    // locks, moves what is there aside, makes the marker. Returns the
    // descriptor to write the first file through, empty, or -1 (error()).
    int open(const std::string& wav);
    // Closes the file being written and creates the take's next continuation
    // file; its descriptor, or -1 (error()).
    int openNextPart();
    // The descriptor of the file being written; -1 when none.
    int fd() const { return !m_markerMade ? -1 : m_partFd != -1 ? m_partFd : m_wavFd; }
    // The MP3 of setMp3File() is there (the conversion after the take made it).
    bool hasMp3() const;
    // Every file of the take in order: the WAV, then its continuation files.
    const std::vector<std::string>& files() const { return m_files; }
    // The take is complete: its files are closed and the marker goes. The
    // locks stay until release(). holdsAudio false: nothing was recorded, and
    // the next open() of the same name writes over it.
    void finish(bool holdsAudio = true);
    void release();

    // Continuation file number (2, 3, ...) of the take in wav: names that sort
    // after wav and in order, as rec.wav.002.wav.
    static std::string partName(const std::string& wav, int number);
    static std::string markerName(const std::string& wav) { return wav + ".recording"; }
    // A take that did not end through finish() lies in wav: audio beside a marker.
    static bool unfinished(const std::string& wav);

  private:
    bool fail(int code, const std::string& text);
    bool lockWav(const std::string& wav);
    bool lockMp3Folder();
    bool moveAside(const std::vector<std::string>& files, int64_t modified,
                   std::vector<std::string>& movedTo);
    bool moveEarlierTake(const std::string& wav);
    bool moveLoneMp3();
    bool makeMarker(const std::string& wav);

    std::string m_mp3File;
    Error m_error;
    Moved m_moved;
    std::vector<std::string> m_files;
    int m_wavFd = -1;        // the WAV, locked; written until the first continuation
    bool m_madeWav = false;  // open() created it
    int m_partFd = -1;       // the continuation file being written
    int m_folderFd = -1;     // the MP3's folder, locked
    bool m_markerMade = false;
    std::string m_emptyTake;  // finished with no audio, still locked
};
