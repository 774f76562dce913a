#include "platform/CJbDirectory.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

CJbDirectory::~CJbDirectory()
{
    Close();
}

bool CJbDirectory::Open(const std::string& folder, const std::string& pattern, bool filesOnly)
{
    Close();
    m_pDir = opendir(folder.c_str());
    m_sFolder = folder;
    m_sPattern = pattern;
    m_bFilesOnly = filesOnly;
    return m_pDir != nullptr;
}

bool CJbDirectory::GetEntry(std::string& name)
{
    if (m_pDir == nullptr)
        return false;
    while (dirent* entry = readdir(static_cast<DIR*>(m_pDir))) {
        const std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..")
            continue;
        if (fnmatch(m_sPattern.c_str(), entryName.c_str(), 0) != 0)
            continue;
        if (m_bFilesOnly) {
            struct stat info;
            if (stat((m_sFolder + "/" + entryName).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
        }
        name = entryName;
        return true;
    }
    return false;
}

void CJbDirectory::Close()
{
    if (m_pDir != nullptr) {
        closedir(static_cast<DIR*>(m_pDir));
        m_pDir = nullptr;
    }
}
