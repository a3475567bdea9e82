#pragma once

#include <string>

// Holds the exclusive advisory lock of a file while it lives, without waiting
// for it. A file that cannot be opened counts as held: whoever reads it next
// reports what is wrong with it.
class FileLock {
  public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False when another open file holds a lock on the file.
    bool held() const { return m_held; }

  private:
    int m_fd;
    bool m_held;
};
