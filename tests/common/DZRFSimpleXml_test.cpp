/*
 * Feeds XML text to a DZRFSimpleXml reader in chunks and compares the callbacks it makes, written
 * down as lines of text, with an expected list. Feed drives one document through Initialize, one
 * Add per chunk, Finish and Deinitialize, and returns the events together with each status.
 * ExpectSameEventsForEverySplit repeats that over many ways of cutting the same document, since
 * chunk borders must not change what is reported. Tests that need another order of calls, such as
 * reuse, a missing Initialize or a repeated Deinitialize, drive the reader directly. Status 0
 * means success, and a non-zero status from a callback comes back from Add and Finish.
 */
#include "DZRemoteFile/DZRFSimpleXml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every callback becomes one line, so whole event sequences compare with ==.
struct Recorder {
    std::vector<std::string> events;
    int stopAtText = 0;    // status the data callback returns for the first text, 0 for none
    int stopAtAttr = 0;    // status the attribute callback returns, 0 for none
};

// A null data pointer marks the end of an element, while any other call carries a run of text. An
// end call must have length 0; otherwise the BAD-LENGTH suffix makes the event differ from the
// expected list. End calls return 0 whatever stopAtText holds, so only text can stop the reader
// here.
int RecordData(const char* path, const char* data, int length, void* user)
{
    auto* rec = static_cast<Recorder*>(user);
    if (data == nullptr) {
        rec->events.push_back(std::string("end ") + path + (length == 0 ? "" : " BAD-LENGTH"));
        return 0;
    }
    // The text is taken by its length, so nothing here depends on a terminating null.
    rec->events.push_back(std::string("text ") + path + " [" + std::string(data, length) + "]");
    return rec->stopAtText;
}

// The map iterates in name order, so the line does not depend on the order of attributes in the
// document. Each value is followed by a semicolon that is not escaped: a value ending in one shows
// two in a row.
int RecordAttrs(const char* path, const std::map<std::string, std::string>& attributes, void* user)
{
    auto* rec = static_cast<Recorder*>(user);
    std::string line = std::string("attr ") + path + " {";
    for (const auto& [name, value] : attributes) {
        line += name + "=" + value + ";";
    }
    rec->events.push_back(line + "}");
    return rec->stopAtAttr;
}

struct Outcome {
    std::vector<std::string> events;
    std::vector<int> results;  // what each Add returned
    int finish = 0;
};

// Feeds the document cut at the given positions (ascending, inside the document).
Outcome Feed(const std::string& doc, const std::vector<size_t>& cuts, Recorder rec = {})
{
    DZRFSimpleXml reader;
    reader.Initialize(RecordData, &rec, RecordAttrs);
    Outcome out;
    size_t begin = 0;
    std::vector<size_t> ends = cuts;
    // The document's size closes the last chunk: cuts {5, 16} of 23 bytes give the chunks 0-5,
    // 5-16 and 16-23.
    ends.push_back(doc.size());
    for (size_t end : ends) {
        out.results.push_back(reader.Add(doc.data() + begin, static_cast<int>(end - begin)));
        begin = end;
    }
    out.finish = reader.Finish();
    reader.Deinitialize();
    out.events = rec.events;
    return out;
}

Outcome FeedWhole(const std::string& doc) { return Feed(doc, {}); }

// Cuts before every byte but the first, so each chunk is one byte: size 4 gives {1, 2, 3}. Sizes 0
// and 1 give no cuts, which is the same as feeding the document whole.
std::vector<size_t> AllCuts(size_t size)
{
    std::vector<size_t> cuts;
    for (size_t i = 1; i < size; ++i) {
        cuts.push_back(i);
    }
    return cuts;
}

// The same event sequence, and success, for the whole document, single bytes, every cut into
// two and three chunks, and random splits.
void ExpectSameEventsForEverySplit(const std::string& doc, const std::vector<std::string>& expected)
{
    // An ASSERT that fails leaves only this lambda, so the remaining splits still run and each
    // failing one is reported with its own description.
    auto check = [&](const std::vector<size_t>& cuts, const std::string& how) {
        const Outcome out = Feed(doc, cuts);
        ASSERT_EQ(out.events, expected) << how;
        for (int result : out.results) {
            ASSERT_EQ(result, 0) << how;
        }
        ASSERT_EQ(out.finish, 0) << how;
    };
    check({}, "whole");
    check(AllCuts(doc.size()), "single bytes");
    for (size_t i = 1; i < doc.size(); ++i) {
        check({i}, "cut at " + std::to_string(i));
        // The number of cut pairs grows with the square of the size: 200 bytes already mean 199 *
        // 198 / 2 = 19701 parses. Longer documents get single cuts and random splits only.
        if (doc.size() <= 200) {
            for (size_t j = i + 1; j < doc.size(); ++j) {
                check({i, j}, "cuts at " + std::to_string(i) + "," + std::to_string(j));
            }
        }
    }
    // The fixed seed gives the same splits on every run, so a failing round can be repeated.
    std::mt19937 random(20240611);
    for (int round = 0; round < 200; ++round) {
        std::vector<size_t> cuts;
        for (size_t pos = 0;;) {
            // Chunks are 1 to 17 bytes long. The step is never 0, so the cuts strictly ascend as
            // Feed requires, and the loop ends before a cut reaches the end of the document.
            pos += 1 + random() % 17;
            if (pos >= doc.size()) {
                break;
            }
            cuts.push_back(pos);
        }
        check(cuts, "random round " + std::to_string(round));
    }
}

TEST(DZRFSimpleXml, ElementOrderHoldsForEverySplit)
{
    // An element's attributes are reported after its end, not at its start tag. The reader
    // therefore has to keep the x of the outer element while both children open and close, and
    // reports it last.
    ExpectSameEventsForEverySplit(R"(<a x="1"><b>t</b><c/></a>)", {
                                                                      "text a/b [t]",
                                                                      "end a/b",
                                                                      "attr a/b {}",
                                                                      "end a/c",
                                                                      "attr a/c {}",
                                                                      "end a",
                                                                      "attr a {x=1;}",
                                                                  });
}

TEST(DZRFSimpleXml, TextBetweenTagsArrivesWholeForEverySplit)
{
    // References, CDATA, a multi-byte character, mixed content, an indented body with a
    // declaration, a comment and a processing instruction: each run of text is one call.
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<r k=\"a&amp;b\">\n"
        "  <!-- note --><?pi x?>\n"
        "  <t>a &amp; b &#x41;&lt;\xC3\xA9<![CDATA[<x>&amp;]]>z</t>\n"
        "  head<m/>tail\n"
        "</r>\n";
    // A run of text ends at the next start or end tag, not at a comment or processing instruction:
    // the whitespace on both sides of the note arrives as one text. Whitespace between tags is
    // reported like other text, while the line breaks outside the root produce no event. Inside
    // CDATA the reference stays as written, but outside it is resolved.
    ExpectSameEventsForEverySplit(doc, {
                                           "text r [\n  \n  ]",
                                           "text r/t [a & b A<\xC3\xA9<x>&amp;z]",
                                           "end r/t",
                                           "attr r/t {}",
                                           "text r [\n  head]",
                                           "end r/m",
                                           "attr r/m {}",
                                           "text r [tail\n]",
                                           "end r",
                                           "attr r {k=a&b;}",
                                       });
}

TEST(DZRFSimpleXml, LongTokenSplitAcrossChunksArrivesInOneCall)
{
    // libxml2 hands long character runs over in pieces of a few hundred bytes on its own.
    std::string token;
    for (int i = 0; i < 5000; ++i) {
        // The repeating alphabet makes a lost, doubled or swapped piece visible, which a run of
        // one letter would not.
        token += static_cast<char>('A' + i % 26);
    }
    token += "+/=";
    const std::string doc = "<Credentials><SessionToken>" + token + "</SessionToken><Region>eu</Region></Credentials>";
    const std::vector<std::string> expected = {
        "text Credentials/SessionToken [" + token + "]",
        "end Credentials/SessionToken",
        "attr Credentials/SessionToken {}",
        "text Credentials/Region [eu]",
        "end Credentials/Region",
        "attr Credentials/Region {}",
        "end Credentials",
        "attr Credentials {}",
    };
    ExpectSameEventsForEverySplit(doc, expected);
}

TEST(DZRFSimpleXml, PrefixedNamesAreOnePathComponentAndDeclarationsAreAttributes)
{
    // The prefix stays part of the name in the path, and nothing is replaced by the namespace it
    // stands for.
    const Outcome out = FeedWhole(R"(<s:Envelope xmlns:s="urn:x"><s:Body>v</s:Body></s:Envelope>)");
    const std::vector<std::string> expected = {
        "text s:Envelope/s:Body [v]", "end s:Envelope/s:Body", "attr s:Envelope/s:Body {}",
        "end s:Envelope",             "attr s:Envelope {xmlns:s=urn:x;}",
    };
    EXPECT_EQ(out.events, expected);
    EXPECT_EQ(out.finish, 0);
}

TEST(DZRFSimpleXml, AttributeValuesAreUnescaped)
{
    // References are resolved exactly once. In b, the leading reference becomes an ampersand and
    // the following #38; is plain text, so the value is again a reference and must stay one. The
    // second semicolon after it in the expected line is the recorder's separator.
    const Outcome out = FeedWhole(R"(<r a="x&amp;y" b="&#38;#38;" c="&lt;&quot;&apos;&gt;" d="&#233;"/>)");
    const std::vector<std::string> expected = {"end r", "attr r {a=x&y;b=&#38;;c=<\"'>;d=\xC3\xA9;}"};
    EXPECT_EQ(out.events, expected);
}

TEST(DZRFSimpleXml, NonZeroCallbackStatusStopsReportingAndSticks)
{
    struct Case {
        const char* name;
        int stopAtText;
        int stopAtAttr;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"data callback", 44000, 0, {"text a/b [t]"}},
        {"attribute callback", 0, 44001, {"text a/b [t]", "end a/b", "attr a/b {}"}},
    };
    const std::string doc = R"(<a><b>t</b><c>u</c></a>)";
    for (const Case& c : cases) {
        Recorder rec;
        rec.stopAtText = c.stopAtText;
        rec.stopAtAttr = c.stopAtAttr;
        const int expectedStatus = c.stopAtText != 0 ? c.stopAtText : c.stopAtAttr;
        // The first chunk ends inside the b tag and reports nothing. The second runs from that
        // tag's closing bracket to the < of the c end tag, so t is complete and the callback's
        // status comes back from this Add. The third chunk would complete u, but it is not
        // reported and the Add returns the same status again.
        const Outcome out = Feed(doc, {5, 16}, rec);
        EXPECT_EQ(out.events, c.expected) << c.name;
        EXPECT_EQ(out.results, (std::vector<int>{0, expectedStatus, expectedStatus})) << c.name;
        EXPECT_EQ(out.finish, expectedStatus) << c.name;
    }
}

TEST(DZRFSimpleXml, TextThatIsNotXmlGives44023)
{
    struct Case {
        const char* doc;
        int addResult;  // what Add alone can tell
    };
    const Case cases[] = {
        {R"({"error":"invalid_client"})", 44023},
        {"<a><b></a>", 44023},
        {"<a>&#0;</a>", 44023},
        {"Internal Server Error", 44023},
        // Too short or cut short: only the end of the document reveals it.
        {"{}", 0},
        {"", 0},
        {"   ", 0},
        {"<Error><Code>NoSu", 0},
        {"<?xml version=\"1.0\"?>", 0},
    };
    for (const Case& c : cases) {
        const std::string doc = c.doc;
        const Outcome whole = Feed(doc, {});
        // Without cuts there is a single Add, so this is the status for the complete text.
        EXPECT_EQ(whole.results.back(), c.addResult) << doc;
        EXPECT_EQ(whole.finish, 44023) << doc;
        // An empty document has no bytes to cut and would only repeat the run above. For single
        // bytes just the final status is compared, not which Add noticed the error.
        if (!doc.empty()) {
            const Outcome bytes = Feed(doc, AllCuts(doc.size()));
            EXPECT_EQ(bytes.finish, 44023) << doc;
        }
    }
}

TEST(DZRFSimpleXml, FinishOnReaderThatWasFedNothingGives44023)
{
    Recorder rec;
    DZRFSimpleXml reader;
    reader.Initialize(RecordData, &rec, nullptr);
    // A failing Finish does not become the reader's lasting status: the empty Add after it still
    // returns 0, and the next Finish fails anew.
    EXPECT_EQ(reader.Finish(), 44023);
    EXPECT_EQ(reader.Add("", 0), 0);
    EXPECT_EQ(reader.Finish(), 44023);
    reader.Deinitialize();
}

TEST(DZRFSimpleXml, CutShortDocumentDoesNotReportItsUnfinishedText)
{
    // A truncated value must not look like a whole one.
    const Outcome out = Feed("<r><Token>abc", {});
    // Text is held back until a tag ends the run. Here none follows abc, so Finish must drop it
    // instead of passing it on.
    EXPECT_TRUE(out.events.empty());
    EXPECT_EQ(out.finish, 44023);
}

TEST(DZRFSimpleXml, OnlyPredefinedEntitiesAreResolved)
{
    // The documents use an undeclared entity, an internal one, one that names a local file, one
    // that relies on an external DTD, and nested ones. In the last, c would grow to 10 * 10 * 10 =
    // 1000 characters, and each further level would multiply that by ten.
    const char* docs[] = {
        "<r>&foo;</r>",
        "<!DOCTYPE r [<!ENTITY e \"boom\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r>&x;</r>",
        "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\"><r>&ext;</r>",
        "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r>&c;</r>",
    };
    for (const char* doc : docs) {
        const Outcome out = FeedWhole(doc);
        for (const std::string& event : out.events) {
            // rfind with position 0 matches only at the start of the line, so this tests for the
            // prefix of a text event. End and attribute events are allowed; what must not appear
            // is any text, resolved or not.
            EXPECT_EQ(event.rfind("text ", 0), std::string::npos) << doc << ": " << event;
        }
        EXPECT_EQ(out.finish, 44023) << doc;
    }
}

TEST(DZRFSimpleXml, RootElementIsTheDocumentsFirstElement)
{
    const struct {
        const char* doc;
        const char* root;
    } cases[] = {
        {"<?xml version=\"1.0\"?><!-- a note --><ListBucketResult><Contents><Key>k</Key></Contents>"
         "</ListBucketResult>",
         "ListBucketResult"},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"><html xmlns=\"http://www.w3.org/1999/xhtml\">"
         "<body/></html>",
         "html"},
        {"<Error/>", "Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        Recorder rec;
        DZRFSimpleXml reader;
        reader.Initialize(RecordData, &rec, RecordAttrs);
        EXPECT_EQ(reader.RootElement(), "");
        // Split inside the root's name: the name is known once its tag is whole.
        const std::string doc = c.doc;
        // For the Error document the name starts at 1, so the cut is 3 and the chunks end and
        // begin in the middle of the name.
        const size_t cut = doc.find(c.root) + 2;
        EXPECT_EQ(reader.Add(doc.data(), static_cast<int>(cut)), 0);
        EXPECT_EQ(reader.Add(doc.data() + cut, static_cast<int>(doc.size() - cut)), 0);
        EXPECT_EQ(reader.Finish(), 0);
        EXPECT_EQ(reader.RootElement(), c.root);
        // A new document starts without one.
        reader.Initialize(RecordData, &rec, RecordAttrs);
        EXPECT_EQ(reader.RootElement(), "");
    }
}

TEST(DZRFSimpleXml, ZeroLengthAddReturnsCurrentStatus)
{
    Recorder rec;
    rec.stopAtText = 44000;
    DZRFSimpleXml reader;
    reader.Initialize(RecordData, &rec, nullptr);
    EXPECT_EQ(reader.Add("", 0), 0);
    // The text is reported when the end tag arrives, so the callback's status is already the
    // result of this same Add.
    EXPECT_EQ(reader.Add("<a>t</a>", 8), 44000);
    EXPECT_EQ(reader.Add("", 0), 44000);
    reader.Deinitialize();
}

TEST(DZRFSimpleXml, AddWithoutDataCallbackGives44110)
{
    DZRFSimpleXml reader;
    EXPECT_EQ(reader.Add("<a/>", 4), 44110);
}

TEST(DZRFSimpleXml, ReaderIsReusableAfterInterruptedDocument)
{
    Recorder rec;
    DZRFSimpleXml reader;
    reader.Initialize(RecordData, &rec, RecordAttrs);
    // Stops with two elements open, their attributes held and the text par unfinished. None of
    // that may reach the next document, whose elements have the same names but no attributes:
    // leftovers would show in the empty attribute lists below.
    EXPECT_EQ(reader.Add("<a x=\"1\"><b y=\"2\">par", 21), 0);
    reader.Deinitialize();
    reader.Deinitialize();  // second call releases nothing

    rec.events.clear();
    reader.Initialize(RecordData, &rec, RecordAttrs);
    EXPECT_EQ(reader.Add("<a><b>t</b></a>", 15), 0);
    EXPECT_EQ(reader.Finish(), 0);
    reader.Deinitialize();
    const std::vector<std::string> expected = {
        "text a/b [t]", "end a/b", "attr a/b {}", "end a", "attr a {}",
    };
    EXPECT_EQ(rec.events, expected);
}

TEST(DZRFSimpleXml, ParserStillHeldIsReleasedByInitializeAndDestructor)
{
    // Checked for leaks by the sanitizer build.
    Recorder rec;
    DZRFSimpleXml reader;
    reader.Initialize(RecordData, &rec, nullptr);
    EXPECT_EQ(reader.Add("<!DOCTYPE r [<!ENTITY e \"v\">]><r>", 32), 0);
    // Initialize is called again without Deinitialize, so it must let go of the parser from the
    // unfinished document. The parser of the second one is left to the destructor.
    reader.Initialize(RecordData, &rec, nullptr);
    EXPECT_EQ(reader.Add("<r>", 3), 0);
}

TEST(DZRFSimpleXml, ReadersOnSeveralThreadsParseAtTheSameTime)
{
    const std::string doc = R"(<a x="1"><b>t &amp; u</b><c/></a>)";
    const std::vector<std::string> expected = FeedWhole(doc).events;
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is copied because the loop changes it while threads run. The document
        // and the expected events are shared by reference, which holds because they are only read
        // and the threads are joined before the test returns.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                // The cut runs from 1 to size - 1 and then starts over, so neither chunk is empty.
                // The document has 33 bytes: thread 0 cuts at 1 in round 0, at 32 in round 31 and
                // at 1 again in round 32.
                const Outcome out = Feed(doc, {static_cast<size_t>(1 + (t + round) % (doc.size() - 1))});
                if (out.events != expected || out.finish != 0) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(DZRFSimpleXml, DeinitializeWithoutParserDoesNothing)
{
    DZRFSimpleXml reader;
    reader.Deinitialize();
    reader.Deinitialize();
}

TEST(DZRFSimpleXml, TextRunBeyondLibxmlLimitGives44023)
{
    // One character more than the ten million libxml2 accepts in a text run by default. The run
    // must fail as a whole, with no part of it reported.
    const std::string doc = "<r>" + std::string(10000001, 'x') + "</r>";
    const Outcome out = FeedWhole(doc);
    EXPECT_EQ(out.results.back(), 44023);
    EXPECT_TRUE(out.events.empty());
}

}  // namespace
