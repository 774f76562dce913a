#pragma once
// Listing of a folder's entries whose names match a shell wildcard pattern.

#include <string>

class CJbDirectory {
public:
    CJbDirectory() = default;
    ~CJbDirectory();
    CJbDirectory(const CJbDirectory&) = delete;
    CJbDirectory& operator=(const CJbDirectory&) = delete;

    // Opens the listing; with filesOnly, folders and other non-regular entries are left out.
    // Returns whether the folder could be read.
    bool Open(const std::string& folder, const std::string& pattern, bool filesOnly);
    // The next matching entry's name (no folder part). False at the end or on an error.
    bool GetEntry(std::string& name);
    void Close();

private:
    void* m_pDir = nullptr;
    std::string m_sFolder;
    std::string m_sPattern;
    bool m_bFilesOnly = false;
};
