#include "platform/DZReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

DZReplacingFile::DZReplacingFile(const std::string& target, bool privateWhenNew) : m_bPrivate(privateWhenNew)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
    m_sTarget = error ? target : resolved.string();
}

DZReplacingFile::~DZReplacingFile()
{
    discard();
}

bool DZReplacingFile::fail()
{
    m_iError = errno;
    discard();
    return false;
}

void DZReplacingFile::discard()
{
    if (m_iFd >= 0)
        ::close(m_iFd);
    m_iFd = -1;
    if (!m_sWork.empty())
        ::unlink(m_sWork.c_str());
    m_sWork.clear();
}

bool DZReplacingFile::open()
{
    discard();
    const std::filesystem::path target(m_sTarget);
    struct stat old {};
    const bool replacing = ::stat(m_sTarget.c_str(), &old) == 0;
    m_bInPlace = replacing && !S_ISREG(old.st_mode);
    if (m_bInPlace) {
        m_iFd = ::open(m_sTarget.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        return m_iFd >= 0 || fail();
    }
    // Names other writers (other objects, processes, a run that died) do not hold.
    static std::atomic<uint64_t> sequence{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%d-%llu", static_cast<int>(::getpid()),
                      static_cast<unsigned long long>(++sequence));
        // Appended, not "." + a temporary string, of which GCC 12 warns (-Wrestrict) a false
        // overlap at -O2.
        std::string name = ".";
        name += target.filename().string();
        name += suffix;
        const std::string work = (target.parent_path() / name).string();
        const mode_t mode = replacing || m_bPrivate ? 0600 : 0666;
        m_iFd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (m_iFd >= 0) {
            m_sWork = work;
            break;
        }
        if (errno != EEXIST)
            return fail();
    }
    if (m_iFd < 0)
        return fail();
    if (replacing) {
        if (::fchmod(m_iFd, old.st_mode & 07777) != 0)
            return fail();
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(m_iFd, old.st_uid, old.st_gid) != 0)
            return fail();
    }
    return true;
}

bool DZReplacingFile::write(const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t written = ::write(m_iFd, bytes + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return fail();
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

bool DZReplacingFile::commit()
{
    if (!m_bInPlace && ::fsync(m_iFd) != 0)
        return fail();
    const int fd = m_iFd;
    m_iFd = -1;
    if (::close(fd) != 0 || (!m_bInPlace && std::rename(m_sWork.c_str(), m_sTarget.c_str()) != 0))
        return fail();
    m_sWork.clear();
    return true;
}
