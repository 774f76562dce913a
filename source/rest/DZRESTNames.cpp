// Whether two names are one object of a REST store, as its service resolves names.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include <string_view>
#include <vector>

namespace {

// What a comparison takes as one.
struct Folding {
    bool asciiCase = false;  // ASCII letters of either case
    bool otherCase = false;  // any two characters outside ASCII, and those few with an ASCII partner
    bool dots = false;       // a name with or without the dots that end it
    bool loose = false;      // a name of dots only with no name at all
};

bool IsAscii(std::string_view character)
{
    return character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80;
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The characters of a UTF-8 text: a byte with the continuation bytes after it.
std::vector<std::string_view> Characters(std::string_view text)
{
    std::vector<std::string_view> characters;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        characters.push_back(text.substr(start, end - start));
        start = end;
    }
    return characters;
}

// The characters outside ASCII whose case partner in Unicode's tables is an ASCII letter: the
// long s (S), the dotless i (I), the dotted capital I (i) and the Kelvin sign (k).
bool HasAsciiPartner(std::string_view character, char letter)
{
    const char lower = AsciiLower(letter);
    return (lower == 's' && character == "\xC5\xBF") || (lower == 'i' && character == "\xC4\xB1") ||
           (lower == 'i' && character == "\xC4\xB0") || (lower == 'k' && character == "\xE2\x84\xAA");
}

bool OneCharacter(std::string_view a, std::string_view b, const Folding& folding)
{
    if (a == b)
        return true;
    if (IsAscii(a) && IsAscii(b))
        return folding.asciiCase && AsciiLower(a[0]) == AsciiLower(b[0]);
    if (!folding.otherCase)
        return false;
    // A service's table of cases outside ASCII is not known here: any two such characters may be
    // one letter in two cases.
    if (!IsAscii(a) && !IsAscii(b))
        return true;
    return IsAscii(a) ? HasAsciiPartner(b, a[0]) : HasAsciiPartner(a, b[0]);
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
    if (!folding.asciiCase && !folding.otherCase)
        return a == b;
    // Case is folded one character for one, as file systems do.
    const std::vector<std::string_view> first = Characters(a);
    const std::vector<std::string_view> second = Characters(b);
    if (first.size() != second.size())
        return false;
    for (size_t i = 0; i < first.size(); ++i)
        if (!OneCharacter(first[i], second[i], folding))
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
    auto certainly = [](CaseRule caseRule, DotRule dotRule) {
        return Folding{caseRule == CaseRule::Insensitive, false, dotRule == DotRule::Trimmed, false};
    };
    auto possibly = [](CaseRule caseRule, DotRule dotRule) {
        const bool folds = caseRule != CaseRule::Sensitive;
        return Folding{folds, folds, dotRule != DotRule::Kept, true};
    };
    auto one = [&](const Folding& root, const Folding& name) {
        return OneSegment(resolvedFirst.root, resolvedSecond.root, root) &&
               OnePath(resolvedFirst.path, resolvedSecond.path, name);
    };

    const Folding certainRoot = certainly(rules.rootCase, DotRule::Kept);
    const Folding certainName = certainly(rules.nameCase, rules.trailingDots);
    if (one(certainRoot, certainName))
        return DZNameMatch::Same;
    const Folding possibleRoot = possibly(rules.rootCase, DotRule::Kept);
    if (!one(possibleRoot, possibly(rules.nameCase, rules.trailingDots)))
        return DZNameMatch::Distinct;

    // Which of what the service may fold the two differ in: the case, when the dots it may drop
    // do not make them one alone; the dots, when the case it may fold does not.
    Folding possibleDots = certainName;
    possibleDots.dots = rules.trailingDots != DotRule::Kept;
    possibleDots.loose = true;
    Folding possibleCase = possibly(rules.nameCase, rules.trailingDots);
    possibleCase.dots = certainName.dots;
    possibleCase.loose = false;
    const bool byCase = !one(certainRoot, possibleDots);
    const bool byDots = !one(possibleRoot, possibleCase);
    std::string reason;
    if (byCase) {
        reason = rules.rootCase == CaseRule::Unknown || rules.nameCase == CaseRule::Unknown
                     ? "the case of letters, which the service may be set to ignore"
                     : "letters outside ASCII, which the service may take for one letter in two cases";
    }
    if (byDots) {
        reason += reason.empty() ? "" : " and in ";
        reason += "the dots that end a name, which the service may drop";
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
