// Whether two names are one object of a REST store, as its service resolves names.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <string_view>
#include <vector>

namespace {

// What a comparison takes as one.
struct Folding {
    bool letterCase = false;  // letters of either case, where Unicode's case mappings agree they are one
    bool unsettled = false;   // letters that the mappings, as known here, may or may not take for one
    bool undecoded = false;   // bytes that are not UTF-8, which the service may read as one character
    bool dots = false;        // a name with or without the dots that end it
    bool loose = false;       // a name of dots only with no name at all
};

// What a comparison may be unsure of: whether the service ignores case at all, the case of letters
// the mappings do not settle, bytes that are not UTF-8, the dots that end a name.
enum Doubt : unsigned { kSetting = 1, kMapping = 2, kBytes = 4, kDots = 8, kAllDoubts = 15 };

// Unicode's case mappings as the C library holds them, or none where it has no UTF-8 locale:
// then every letter outside ASCII is one whose case is not known here.
locale_t Utf8Locale()
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return utf8;
}

// A character of a name: its bytes and its code point, or kUndecoded where the bytes are not
// UTF-8 (each such byte is a character of its own) or no UTF-8 locale decodes them.
constexpr char32_t kUndecoded = 0xFFFFFFFF;
struct Character {
    std::string_view bytes;
    char32_t code = kUndecoded;
};

std::vector<Character> Characters(std::string_view text, locale_t utf8)
{
    std::vector<Character> characters;
    if (utf8 == static_cast<locale_t>(0)) {
        // A byte with the continuation bytes after it, undecoded unless it is ASCII.
        size_t start = 0;
        while (start < text.size()) {
            size_t end = start + 1;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                ++end;
            const auto lead = static_cast<unsigned char>(text[start]);
            characters.push_back({text.substr(start, end - start), lead < 0x80 ? lead : kUndecoded});
            start = end;
        }
        return characters;
    }
    // The C library decodes by the thread's locale: this thread's, for the while.
    struct ThreadLocale {
        explicit ThreadLocale(locale_t locale) : m_Callers(uselocale(locale)) {}
        ~ThreadLocale() { uselocale(m_Callers); }
        locale_t m_Callers;
    } threadLocale(utf8);
    mbstate_t state{};
    for (size_t start = 0; start < text.size();) {
        wchar_t code = 0;
        size_t length = mbrtowc(&code, text.data() + start, text.size() - start, &state);
        // The C library reads sequences past Unicode's last code point too; they are not UTF-8.
        const bool decoded = length != static_cast<size_t>(-1) && length != static_cast<size_t>(-2) &&
                             static_cast<char32_t>(code) <= 0x10FFFF;
        if (!decoded) {
            length = 1;
            state = mbstate_t{};
        } else if (length == 0) {
            length = 1;  // a NUL byte
        }
        characters.push_back({text.substr(start, length), decoded ? static_cast<char32_t>(code) : kUndecoded});
        start += length;
    }
    return characters;
}

// How two characters of two names compare.
enum class Kinship {
    Same,       // the same bytes
    Cased,      // one letter in two cases, by both of Unicode's case mappings
    Unsettled,  // letters that the service may or may not take for one letter in two cases
    Undecoded,  // other bytes where at least one is not UTF-8
    Distinct,
};

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool KnownHere(char32_t code, locale_t utf8)
{
    return iswprint_l(static_cast<wint_t>(code), utf8) || iswcntrl_l(static_cast<wint_t>(code), utf8);
}

Kinship KinshipOf(const Character& a, const Character& b, locale_t utf8)
{
    if (a.bytes == b.bytes)
        return Kinship::Same;
    if (a.code < 0x80 && b.code < 0x80)
        return AsciiLower(static_cast<char>(a.code)) == AsciiLower(static_cast<char>(b.code)) ? Kinship::Cased
                                                                                              : Kinship::Distinct;
    // Without a locale to decode and map them, characters outside ASCII are letters whose case is
    // not known here.
    if (utf8 == static_cast<locale_t>(0))
        return Kinship::Unsettled;
    if (a.code == kUndecoded || b.code == kUndecoded)
        return Kinship::Undecoded;
    const auto first = static_cast<wint_t>(a.code);
    const auto second = static_cast<wint_t>(b.code);
    const bool lower = towlower_l(first, utf8) == towlower_l(second, utf8);
    const bool upper = towupper_l(first, utf8) == towupper_l(second, utf8);
    if (lower && upper) {
        // A service that folds case one UTF-16 unit at a time leaves letters beyond them as they are.
        return a.code > 0xFFFF || b.code > 0xFFFF ? Kinship::Unsettled : Kinship::Cased;
    }
    // One mapping takes them for one letter and the other does not (the Kelvin sign and "k", the
    // long s and "s"); or a character the library does not know may have a case partner in a
    // newer table than its own.
    if (lower || upper || !KnownHere(first, utf8) || !KnownHere(second, utf8))
        return Kinship::Unsettled;
    return Kinship::Distinct;
}

bool OneCharacter(const Character& a, const Character& b, const Folding& folding, locale_t utf8)
{
    switch (KinshipOf(a, b, utf8)) {
    case Kinship::Same:
        return true;
    case Kinship::Cased:
        return folding.letterCase;
    case Kinship::Unsettled:
        return folding.unsettled;
    case Kinship::Undecoded:
        return folding.undecoded;
    case Kinship::Distinct:
        break;
    }
    return false;
}

std::string_view WithoutTrailingDots(std::string_view name)
{
    while (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return name;
}

bool OneSegment(std::string_view a, std::string_view b, const Folding& folding)
{
    if (folding.dots) {
        a = WithoutTrailingDots(a);
        b = WithoutTrailingDots(b);
    }
    if (!folding.letterCase)
        return a == b;
    // Case is folded one character for one, as file systems do.
    const locale_t utf8 = Utf8Locale();
    const std::vector<Character> first = Characters(a, utf8);
    const std::vector<Character> second = Characters(b, utf8);
    if (first.size() != second.size())
        return false;
    for (size_t i = 0; i < first.size(); ++i)
        if (!OneCharacter(first[i], second[i], folding, utf8))
            return false;
    return true;
}

// The names of a path: a run of "/" is one separator, and one at either end separates nothing.
std::vector<std::string_view> Segments(std::string_view path, const Folding& folding)
{
    std::vector<std::string_view> segments;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (!segment.empty() && !(folding.loose && folding.dots && WithoutTrailingDots(segment).empty()))
            segments.push_back(segment);
        start = end + 1;
    }
    return segments;
}

bool OnePath(std::string_view a, std::string_view b, const Folding& folding)
{
    const std::vector<std::string_view> first = Segments(a, folding);
    const std::vector<std::string_view> second = Segments(b, folding);
    if (first.size() != second.size())
        return false;
    for (size_t i = 0; i < first.size(); ++i)
        if (!OneSegment(first[i], second[i], folding))
            return false;
    return true;
}

}  // namespace

DZNameMatch DZRESTBaseRemoteFile::NamesOneObject(const std::string& first, const std::string& second)
{
    return NamesOneKey(first, second) ? DZNameMatch::Same : DZNameMatch::Distinct;
}

DZRESTBaseRemoteFile::ResolvedName DZRESTBaseRemoteFile::SplitName(const std::string& path)
{
    ResolvedName name;
    GetRootFolderForRemoteHost(ToUNCPath(path), name.root, name.path);
    name.root = NormalizeRootFolder(name.root);
    return name;
}

DZNameMatch DZRESTBaseRemoteFile::MatchResolvedNames(const std::string& first, const std::string& second,
                                                     const ResolvedName& resolvedFirst,
                                                     const ResolvedName& resolvedSecond, const PathRules& rules)
{
    // What the service takes as one, where in the doubts given it does what it may.
    auto folding = [](CaseRule caseRule, DotRule dotRule, unsigned doubts) {
        const bool insensitive = caseRule == CaseRule::Insensitive;
        const bool maybeInsensitive = caseRule == CaseRule::Unknown && (doubts & kSetting) != 0;
        Folding taken;
        taken.letterCase = insensitive || maybeInsensitive;
        taken.unsettled = (insensitive && (doubts & kMapping) != 0) || maybeInsensitive;
        taken.undecoded = (insensitive && (doubts & kBytes) != 0) || maybeInsensitive;
        taken.dots = dotRule == DotRule::Trimmed || (dotRule == DotRule::Unknown && (doubts & kDots) != 0);
        taken.loose = dotRule != DotRule::Kept && (doubts & kDots) != 0;
        return taken;
    };
    auto one = [&](unsigned doubts) {
        return OneSegment(resolvedFirst.root, resolvedSecond.root, folding(rules.rootCase, DotRule::Kept, doubts)) &&
               OnePath(resolvedFirst.path, resolvedSecond.path, folding(rules.nameCase, rules.trailingDots, doubts));
    };
    if (one(0))
        return DZNameMatch::Same;
    if (!one(kAllDoubts))
        return DZNameMatch::Distinct;

    // What they differ in: each doubt without which they are two.
    static constexpr struct {
        Doubt doubt;
        const char* reason;
    } kReasons[] = {
        {kSetting, "the case of letters, which the service may be set to ignore"},
        {kMapping, "letters that the service may or may not take for one letter in two cases"},
        {kBytes, "bytes that are not UTF-8, which the service may read as one character"},
        {kDots, "the dots that end a name, which the service may drop"},
    };
    std::string reason;
    for (const auto& doubt : kReasons) {
        if (one(kAllDoubts & ~doubt.doubt))
            continue;
        reason += reason.empty() ? "" : " and in ";
        reason += doubt.reason;
    }
    SetErrorCode(976, first + " and " + second + " may name one file: they differ only in " + reason +
                          "; a copy between them could destroy it, and is not made");
    LogEventMessage(1, GetLastErrorText());
    return DZNameMatch::Refused;
}

DZNameMatch DZRESTBaseRemoteFile::MatchNames(const std::string& first, const std::string& second,
                                             const PathRules& rules)
{
    return MatchResolvedNames(first, second, SplitName(first), SplitName(second), rules);
}
