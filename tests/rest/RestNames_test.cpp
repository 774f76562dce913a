// Whether two names are one object of a service that resolves names, by the case rule of the
// names below the root folder.

#include "RestTestBackend.h"

#include <gtest/gtest.h>

#include <locale.h>

using namespace dzrf_test;

namespace {

class NameRulesBackend : public RestTestBackend {
public:
    using RestTestBackend::RestTestBackend;
    using DZRESTBaseRemoteFile::CaseRule;

    DZNameMatch Match(const std::string& first, const std::string& second, CaseRule nameCase)
    {
        return MatchResolvedNames(first, second, {"root", first}, {"root", second},
                                  PathRules{CaseRule::Sensitive, nameCase, DotRule::Kept});
    }
};

// Letters are one where Unicode's lower and upper case mappings both make them one, and two
// where neither does. Where one does and the other does not, where a letter lies beyond one
// UTF-16 unit (a service may fold case one unit at a time), where a character is one the C
// library does not know, or where bytes that are not UTF-8 differ, the service may take the two
// for one or not: refused, saying which. A service that may or may not ignore case at all refuses
// letters in two cases; one that keeps case compares bytes.
TEST(RestNames, LettersOutsideAsciiAreOneWhereBothCaseMappingsSaySo)
{
    ScopedConfigStore config("");
    NameRulesBackend object("127.0.0.1:1//acct");
    using CaseRule = NameRulesBackend::CaseRule;
    const std::string unsettled = "letters that the service may or may not take for one letter in two cases";
    const std::string bytes = "bytes that are not UTF-8, which the service may read as one character";
    const std::string setting = "the case of letters, which the service may be set to ignore";
    const struct {
        const char* first;
        const char* second;
        CaseRule rule;
        DZNameMatch match;
        std::string reason = "";  // of a refusal: all it says the two differ in
    } cases[] = {
        {"d/\xC3\xA9t\xC3\xA9", "D/\xC3\x89T\xC3\x89", CaseRule::Insensitive, DZNameMatch::Same},  // été, ÉTÉ
        {"d/\xC7\x85", "d/\xC7\x84", CaseRule::Insensitive, DZNameMatch::Same},          // Dž in title and upper case
        {"d/\xC3\xA4", "d/\xC3\xB6", CaseRule::Insensitive, DZNameMatch::Distinct},      // ä, ö
        {"d/\xE2\x80\x8B", "d/\xE2\x80\x8C", CaseRule::Insensitive, DZNameMatch::Distinct},  // two format characters
        {"d/\xEF\x80\xA2", "d/\xEF\x80\xBA", CaseRule::Insensitive, DZNameMatch::Distinct},  // two of private use
        {"d/k", "d/\xE2\x84\xAA", CaseRule::Insensitive, DZNameMatch::Refused, unsettled},   // the Kelvin sign
        {"d/\xC4\xB1", "d/I", CaseRule::Insensitive, DZNameMatch::Refused, unsettled},       // the dotless i
        {"d/\xC3\x9F", "d/\xE1\xBA\x9E", CaseRule::Insensitive, DZNameMatch::Refused, unsettled},  // ß, ẞ
        {"d/\xF0\x90\x90\x80", "d/\xF0\x90\x90\xA8", CaseRule::Insensitive, DZNameMatch::Refused, unsettled},  // Deseret
        {"d/x\xCD\xB8", "d/x\xCD\xB9", CaseRule::Insensitive, DZNameMatch::Refused, unsettled},  // not assigned
        {"d/\xFF", "d/\xFE", CaseRule::Insensitive, DZNameMatch::Refused, bytes},
        {"d/\xEF\xBF\xBD", "d/\xFF", CaseRule::Insensitive, DZNameMatch::Refused, bytes},  // the replacement character
        {"d/\xED\xA0\x80", "d/\xED\xB0\x80", CaseRule::Insensitive, DZNameMatch::Refused, bytes},  // surrogates
        {"d/\xF4\x90\x80\x80", "d/\xF4\x90\x80\x81", CaseRule::Insensitive, DZNameMatch::Refused, bytes},  // past U+10FFFF
        {"d/\xC3\xA9\xFF", "d/\xC3\x89\xFF", CaseRule::Insensitive, DZNameMatch::Same},  // the same byte that is not UTF-8
        {"d/\xE2\x84\xAA\xFF", "d/k\xFE", CaseRule::Insensitive, DZNameMatch::Refused, unsettled + " and in " + bytes},
        {"d/\xC3\xA9t\xC3\xA9", "d/\xC3\x89T\xC3\x89", CaseRule::Unknown, DZNameMatch::Refused, setting},
        {"d/\xFF", "d/\xFE", CaseRule::Unknown, DZNameMatch::Refused, setting},
        {"d/\xC3\xA4", "d/\xC3\xB6", CaseRule::Unknown, DZNameMatch::Distinct},
        {"d/\xC3\xA9t\xC3\xA9", "d/\xC3\x89T\xC3\x89", CaseRule::Sensitive, DZNameMatch::Distinct},
        {"d/\xFF", "d/\xFE", CaseRule::Sensitive, DZNameMatch::Distinct},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " and " + c.second + " by rule " + std::to_string(static_cast<int>(c.rule)));
        object.SetErrorCode(0, "");
        EXPECT_EQ(object.Match(c.first, c.second, c.rule), c.match);
        if (c.match == DZNameMatch::Refused) {
            EXPECT_EQ(object.GetLastErrorCode(), 976u);
            EXPECT_NE(object.GetLastErrorText().find("they differ only in " + c.reason + ";"), std::string::npos)
                << object.GetLastErrorText();
        } else {
            EXPECT_EQ(object.GetLastErrorCode(), 0u) << object.GetLastErrorText();
        }
    }
}

// The comparison does not depend on the locale of the process or of the calling thread, and
// leaves both as it found them: a host that runs in "C", "POSIX" or a UTF-8 locale, or that set
// a locale for its thread, gets the same answers.
TEST(RestNames, TheAnswerDoesNotDependOnTheCallersLocale)
{
    ScopedConfigStore config("");
    NameRulesBackend object("127.0.0.1:1//acct");
    using CaseRule = NameRulesBackend::CaseRule;
    const std::string before = setlocale(LC_ALL, nullptr);
    const locale_t plain = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    ASSERT_NE(plain, static_cast<locale_t>(0));
    const struct {
        const char* global;  // the process's locale
        bool threadLocale;   // the caller's thread has a locale of its own ("C")
    } callers[] = {{"C", false}, {"POSIX", false}, {"C.UTF-8", false}, {"C", true}, {"C.UTF-8", true}};
    for (const auto& caller : callers) {
        SCOPED_TRACE(std::string(caller.global) + (caller.threadLocale ? " with a thread locale" : ""));
        const char* set = setlocale(LC_ALL, caller.global);
        ASSERT_NE(set, nullptr);
        const std::string global = set;
        const locale_t threadBefore = caller.threadLocale ? uselocale(plain) : uselocale(static_cast<locale_t>(0));
        const locale_t expected = uselocale(static_cast<locale_t>(0));
        EXPECT_EQ(object.Match("d/\xC3\xA9t\xC3\xA9", "d/\xC3\x89T\xC3\x89", CaseRule::Insensitive), DZNameMatch::Same);
        EXPECT_EQ(object.Match("d/\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82", "d/\xD0\xA1\xD0\xBC\xD0\xB5\xD1\x82\xD0\xB0",
                               CaseRule::Insensitive),
                  DZNameMatch::Distinct);
        EXPECT_EQ(object.Match("d/\xE4\xBC\x9A\xE8\xAE\xAE.txt", "d/\xE9\xA1\xB9\xE7\x9B\xAE.txt", CaseRule::Insensitive),
                  DZNameMatch::Distinct);
        EXPECT_EQ(object.Match("d/k", "d/\xE2\x84\xAA", CaseRule::Insensitive), DZNameMatch::Refused);
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), expected);
        EXPECT_EQ(setlocale(LC_ALL, nullptr), global);
        uselocale(threadBefore);
    }
    setlocale(LC_ALL, before.c_str());
    freelocale(plain);
}

}  // namespace
