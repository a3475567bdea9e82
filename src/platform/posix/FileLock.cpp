#include "platform/FileLock.h"

#include "platform/PosixFile.h"

FileLock::FileLock(const std::string& path)
    : m_fd(PosixFile::open(path, PosixFile::Access::Read, PosixFile::Disposition::OpenExisting)),
      m_held(m_fd < 0 || PosixFile::lockExclusive(m_fd)) {}

FileLock::~FileLock() { PosixFile::close(m_fd); }
