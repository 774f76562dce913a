#include "platform/DZPlatformInfo.h"
#include "platform/DZReplacingFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string Trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

const char* const kFocusSection = "Focus";
const char* const kFocusKey = "name";

std::mutex& StoreMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<DZConfigStore>& StoreSlot()
{
    static std::shared_ptr<DZConfigStore> store;
    return store;
}

bool& StoreLoaded()
{
    static bool loaded = false;
    return loaded;
}

std::string& FocusOverride()
{
    static std::string focus;
    return focus;
}

bool ParseInteger(const std::string& text, int64_t* value)
{
    const std::string trimmed = Trim(text);
    if (trimmed.empty())
        return false;
    const char* first = trimmed.data();
    const char* last = first + trimmed.size();
    int base = 10;
    if (trimmed.size() > 2 && trimmed[0] == '0' && (trimmed[1] == 'x' || trimmed[1] == 'X')) {
        first += 2;
        base = 16;
    }
    int64_t parsed = 0;
    auto [end, error] = std::from_chars(first, last, parsed, base);
    if (error != std::errc() || end != last) {
        // Values up to 2^64 - 1 are kept as their bit pattern.
        uint64_t unsignedValue = 0;
        auto [uend, uerror] = std::from_chars(first, last, unsignedValue, base);
        if (uerror != std::errc() || uend != last)
            return false;
        parsed = static_cast<int64_t>(unsignedValue);
    }
    *value = parsed;
    return true;
}

}  // namespace

DZMemoryConfigStore::DZMemoryConfigStore(std::string instanceName) : m_sInstanceName(std::move(instanceName)) {}

std::optional<std::string> DZMemoryConfigStore::get(const std::string& section, const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto s = m_sections.find(section);
    if (s == m_sections.end())
        return std::nullopt;
    auto k = s->second.find(key);
    if (k == s->second.end())
        return std::nullopt;
    return k->second;
}

std::vector<std::string> DZMemoryConfigStore::subkeys(const std::string& section) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    const std::string prefix = section + "/";
    for (auto it = m_sections.lower_bound(prefix); it != m_sections.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0)
            break;
        const std::string rest = it->first.substr(prefix.size());
        const std::string child = rest.substr(0, rest.find('/'));
        if (!child.empty() && (names.empty() || names.back() != child))
            names.push_back(child);
    }
    return names;
}

bool DZMemoryConfigStore::set(const std::string& section, const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sections[section][key] = value;
    return true;
}

std::string DZMemoryConfigStore::instanceName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sInstanceName;
}

void DZMemoryConfigStore::setInstanceName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sInstanceName = name;
}

void DZMemoryConfigStore::remove(const std::string& section, const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto s = m_sections.find(section);
    if (s != m_sections.end())
        s->second.erase(key);
}

DZFileConfigStore::DZFileConfigStore(std::string path) : DZMemoryConfigStore("Instance001"), m_sPath(std::move(path))
{
    std::string text;
    if (!readText(&text))
        throw std::runtime_error("cannot read configuration file " + m_sPath);
    applyLocked(text);
}

bool DZFileConfigStore::Stamp::operator==(const Stamp& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

DZFileConfigStore::Stamp DZFileConfigStore::currentStamp() const
{
    Stamp stamp;
    struct stat info {};
    if (::stat(m_sPath.c_str(), &info) == 0) {
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.modified = info.st_mtim;
    }
    return stamp;
}

bool DZFileConfigStore::readText(std::string* text) const
{
    text->clear();
    std::ifstream in(m_sPath);
    if (!in)
        return errno == ENOENT;
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return true;
}

void DZFileConfigStore::applyLocked(const std::string& text)
{
    m_stamp = currentStamp();
    m_sections = parse(text);
    m_sInstanceName = "Instance001";
    auto focus = m_sections.find(kFocusSection);
    if (focus != m_sections.end()) {
        auto name = focus->second.find(kFocusKey);
        if (name != focus->second.end())
            m_sInstanceName = name->second;
    }
}

void DZFileConfigStore::refresh()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (currentStamp() == m_stamp)
        return;
    std::string text;
    if (readText(&text))
        applyLocked(text);
}

DZFileConfigStore::Sections DZFileConfigStore::parse(const std::string& text)
{
    Sections sections;
    std::istringstream lines(text);
    std::string line;
    std::string section;
    while (std::getline(lines, line)) {
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';')
            continue;
        if (trimmed.front() == '[' && trimmed.back() == ']') {
            section = Trim(trimmed.substr(1, trimmed.size() - 2));
            sections[section];
            continue;
        }
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos)
            continue;
        sections[section][Trim(trimmed.substr(0, equals))] = Trim(trimmed.substr(equals + 1));
    }
    return sections;
}

std::string DZFileConfigStore::withValue(const std::string& text, const std::string& section, const std::string& key,
                                         const std::string& value)
{
    // The lines with their ends, so that every line not set here comes back byte for byte.
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    const std::string setting = key + " = " + value + "\n";
    std::string current;
    bool set = false;
    size_t lastOfSection = std::string::npos;  // the section's last header or setting line
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string trimmed = Trim(lines[i]);
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';')
            continue;
        if (trimmed.front() == '[' && trimmed.back() == ']') {
            current = Trim(trimmed.substr(1, trimmed.size() - 2));
            if (current == section)
                lastOfSection = i;
            continue;
        }
        const auto equals = trimmed.find('=');
        if (current != section || equals == std::string::npos)
            continue;
        lastOfSection = i;
        if (Trim(trimmed.substr(0, equals)) == key) {
            lines[i] = setting;
            set = true;
        }
    }
    if (!set) {
        if (lastOfSection != std::string::npos) {
            if (lines[lastOfSection].empty() || lines[lastOfSection].back() != '\n')
                lines[lastOfSection] += '\n';
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastOfSection) + 1, setting);
        } else {
            if (!lines.empty() && lines.back().back() != '\n')
                lines.back() += '\n';
            lines.push_back("[" + section + "]\n");
            lines.push_back(setting);
        }
    }
    std::string result;
    for (const std::string& line : lines)
        result += line;
    return result;
}

bool DZFileConfigStore::set(const std::string& section, const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The file as it is now: what others wrote since it was read stays.
    std::string text;
    if (!readText(&text))
        return false;
    const std::string changed = withValue(text, section, key, value);
    if (!writeLocked(changed))
        return false;
    applyLocked(changed);
    return true;
}

bool DZFileConfigStore::writeLocked(const std::string& text)
{
    // Replaced whole: a reader in another process never meets half a file. A new file is private.
    DZReplacingFile file(m_sPath, true);
    return file.open() && file.write(text.data(), text.size()) && file.commit();
}

std::shared_ptr<DZConfigStore> DZPlatformInfo::getStore()
{
    std::lock_guard<std::mutex> lock(StoreMutex());
    if (!StoreLoaded()) {
        StoreLoaded() = true;
        const char* path = std::getenv("DZRF_CONFIG");
        if (path != nullptr && *path != '\0') {
            try {
                StoreSlot() = std::make_shared<DZFileConfigStore>(path);
            } catch (const std::exception&) {
                StoreSlot().reset();
            }
        }
    }
    return StoreSlot();
}

void DZPlatformInfo::setStore(std::shared_ptr<DZConfigStore> store)
{
    std::lock_guard<std::mutex> lock(StoreMutex());
    StoreSlot() = std::move(store);
    StoreLoaded() = StoreSlot() != nullptr;
    FocusOverride().clear();
}

int DZPlatformInfo::getNumber(const std::string& section, const std::string& key, int64_t* value)
{
    auto store = getStore();
    if (!store || value == nullptr)
        return 0;
    auto text = store->get(section, key);
    int64_t parsed = 0;
    if (!text || !ParseInteger(*text, &parsed))
        return 0;
    *value = parsed;
    return 1;
}

int DZPlatformInfo::getNumber(const std::string& section, const std::string& key, unsigned int* value)
{
    int64_t wide = 0;
    if (value == nullptr || !getNumber(section, key, &wide))
        return 0;
    *value = static_cast<unsigned int>(static_cast<uint64_t>(wide) & 0xFFFFFFFFu);
    return 1;
}

int DZPlatformInfo::getString(const std::string& section, const std::string& key, std::string* value)
{
    auto store = getStore();
    if (!store || value == nullptr)
        return 0;
    auto text = store->get(section, key);
    if (!text)
        return 0;
    *value = *text;
    return 1;
}

std::vector<std::string> DZPlatformInfo::getSubkeys(const std::string& section)
{
    auto store = getStore();
    return store ? store->subkeys(section) : std::vector<std::string>{};
}

bool DZPlatformInfo::setNumber(const std::string& section, const std::string& key, int64_t value)
{
    auto store = getStore();
    return store && store->set(section, key, std::to_string(value));
}

void DZPlatformInfo::refresh()
{
    if (auto store = getStore())
        store->refresh();
}

std::string DZPlatformInfo::getFocus()
{
    return DZPI_Focus::getFocus();
}

std::string DZPI_Focus::getFocus()
{
    {
        std::lock_guard<std::mutex> lock(StoreMutex());
        if (!FocusOverride().empty())
            return FocusOverride();
    }
    auto store = DZPlatformInfo::getStore();
    return store ? store->instanceName() : std::string();
}

void DZPI_Focus::setFocus(const std::string& name)
{
    // Only a process that has a store can take an instance name: standalone stays standalone.
    if (!DZPlatformInfo::getStore())
        return;
    std::lock_guard<std::mutex> lock(StoreMutex());
    FocusOverride() = name;
}
