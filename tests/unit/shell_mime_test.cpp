// The MIME side of shell execution: the glob matcher, the choice among
// matching globs (literal names, suffixes, longest pattern, weights, case
// rules, __NOGLOBS__), aliases and parent types.
#include <hosted/shell_mime.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

// One row of the matcher's table. The pattern comes before the name, in the order in which
// shell_glob_match takes them.
struct GlobCase {
    const char *pattern;
    const char *name;
    bool case_sensitive;
    bool matches;
};

// Some rows fix easily lost rules: '*' may match nothing, so "*.pdf" takes ".pdf"; '!' and '^'
// both negate a set; a ']' right after the opening bracket is a member of the set. Folding also
// applies to ranges, where "Bee" matches "[a-c]*" through b, and to letters beyond ASCII.
const GlobCase glob_cases[] = {
    {"*.pdf", "report.pdf", false, true},
    {"*.pdf", "report.PDF", false, true},
    {"*.pdf", "report.PDF", true, false},
    {"*.pdf", "report.pdf.txt", false, false},
    {"*.pdf", ".pdf", false, true},
    {"*.pdf", "pdf", false, false},
    {"*.tar.gz", "a.tar.gz", false, true},
    {"*.tar.gz", "a.tgz", false, false},
    {"Makefile", "makefile", false, true},
    {"Makefile", "makefile", true, false},
    {"Makefile", "Makefile.am", false, false},
    {"?.c", "a.c", false, true},
    {"?.c", "ab.c", false, false},
    {"?.c", "\xc3\xa9.c", false, true},  // one character, two bytes
    {"?.c", "\xff.c", false, true},      // a byte that is not UTF-8 is one character
    {"*.\xc3\xa9t\xc3\xa9", "x.\xc3\x89T\xc3\x89", false, true},
    {"*.\xc3\xa9t\xc3\xa9", "x.\xc3\x89T\xc3\x89", true, false},
    {"[abc].x", "b.x", false, true},
    {"[abc].x", "d.x", false, false},
    {"[!abc].x", "d.x", false, true},
    {"[^abc].x", "a.x", false, false},
    {"[a-c]*", "Bee", false, true},
    {"[a-c]*", "Bee", true, false},
    {"[]a]x", "]x", false, true},
    {"[.x", "[.x", false, true},  // no closing bracket: an ordinary '['
    {"*a*b*c", "xaybzc", false, true},
    {"*a*b*c", "xaybzcd", false, false},
    {"**", "", false, true},
    {"*", "anything at all", false, true},
    {"a*", "", false, false},
    {"README*", "README.md", false, true},
    {"*~", "notes~", false, true},
    {"*[0-9].log", "run7.log", false, true},
    {"*[0-9].log", "run.log", false, false},
};

class GlobMatch : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, MatchesAsFnmatchWithTheCaseRule)
{
    const GlobCase& c = GetParam();
    // The matcher returns a BOOL, so the expected bool is mapped to TRUE or FALSE and compared
    // exactly, not just as nonzero.
    EXPECT_EQ(shell_glob_match(c.pattern, c.name, c.case_sensitive), c.matches ? TRUE : FALSE)
        << c.pattern << " vs " << c.name << (c.case_sensitive ? " (cs)" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, GlobMatch, ::testing::ValuesIn(glob_cases));

// A database over two data directories: the first is the more important.
class MimeDb : public ::testing::Test {
  protected:
    // Creates only the directories. A test writes its database files into them first and then
    // calls load().
    void SetUp() override
    {
        high_ = dir_.mkdir("high");
        low_ = dir_.mkdir("low");
    }
    // Frees a single database, so a test may call load() only once; a second call would overwrite
    // db_ and lose the first.
    void TearDown() override { shell_mime_db_free(db_); }

    // Has to follow the writing of the files. The ASSERTs leave only this helper, not the test
    // that called it, so after a failure the test body still runs.
    void load()
    {
        shell_str_list dirs = {};
        // The order of the two calls sets the importance: high_ goes first.
        ASSERT_EQ(shell_str_list_add(&dirs, high_.c_str(), -1), 0u);
        ASSERT_EQ(shell_str_list_add(&dirs, low_.c_str(), -1), 0u);
        ASSERT_EQ(shell_mime_db_load(&dirs, &db_), 0u);
        // The list is needed only while loading; the queries run after it is gone.
        shell_str_list_free(&dirs);
    }
    // Turns a null answer into "(none)", because a std::string must not be built from a null
    // pointer and because a failed comparison then prints something readable.
    std::string type_of(const char *name)
    {
        const char *type = shell_mime_type_from_name(db_, name);
        return type ? type : "(none)";
    }
    // Returns all the types that remain after the ranking, in their order, where type_of gives
    // only the single decided one. Only the first match.count entries are copied.
    std::vector<std::string> globs_of(const char *name)
    {
        shell_mime_glob_match match;
        shell_mime_globs(db_, name, &match);
        return std::vector<std::string>(match.types, match.types + match.count);
    }
    std::vector<std::string> parents(const char *type, bool octet_stream = true)
    {
        shell_str_list list = {};
        EXPECT_EQ(shell_mime_parents(db_, type, octet_stream, &list), 0u);
        // The strings are copied out before the list that holds them is freed.
        std::vector<std::string> out(list.items, list.items + list.count);
        shell_str_list_free(&list);
        return out;
    }

    lt::TempDir dir_;
    std::string high_, low_;
    shell_mime_db *db_ = nullptr;
};

TEST_F(MimeDb, KeepsTheLongestPatternOfTheBestKindHeaviestFirst)
{
    // A fourth field "cs" marks a glob that matches only in the case it is written in; the others
    // also match with case folded.
    dir_.write("high/mime/globs2", "# weight:type:glob\n"
                                   "50:application/gzip:*.gz\n"
                                   "50:application/x-compressed-tar:*.tar.gz\n"
                                   "40:text/x-makefile-pattern:Makefile*\n"
                                   "20:text/x-makefile:Makefile\n"
                                   "80:application/x-heavy:*.hv\n"
                                   "50:application/x-light:*.thing.hv\n"
                                   "90:application/x-wild:xyz*.thing.hv\n"
                                   "50:application/x-tlib:*.tso.[0-9]*\n"
                                   "60:text/x-tman:*.[1-9]\n"
                                   "50:application/x-first:*.tie\n"
                                   "50:application/x-second:*.tie\n"
                                   "60:text/x-csrc:*.c\n"
                                   "60:text/x-c++src:*.C:cs\n"
                                   "10:image/x-light-cs:*.JPG:cs\n"
                                   "90:image/x-heavy-ci:*.jpg\n");
    // Supplies a heavier type for "*.tie", a pattern that the first directory has too, to show
    // that weight is compared across directories.
    dir_.write("low/mime/globs2", "50:application/x-low-first:*.low\n"
                                  "90:application/x-tie-low:*.tie\n");
    load();
    EXPECT_EQ(type_of("a.tar.gz"), "application/x-compressed-tar");  // longer, same weight
    // The longer pattern wins though only a folded match: case is no rank.
    EXPECT_EQ(type_of("backup.TAR.gz"), "application/x-compressed-tar");
    EXPECT_EQ(type_of("a.gz"), "application/gzip");
    EXPECT_EQ(type_of("Makefile"), "text/x-makefile");  // literal beats a heavier pattern
    EXPECT_EQ(type_of("Makefile.am"), "text/x-makefile-pattern");
    EXPECT_EQ(type_of("x.thing.hv"), "application/x-light");  // length beats weight
    // A plain suffix before another wildcard, even a longer, heavier one.
    EXPECT_EQ(type_of("xyz.thing.hv"), "application/x-light");
    // Only "*.hv" fits this name, so the lighter "*.thing.hv" has no say.
    EXPECT_EQ(type_of("x.hv"), "application/x-heavy");
    // Other wildcards are not ranked by their length: all of them stay.
    EXPECT_EQ(globs_of("README.tso.3"),
              (std::vector<std::string>{"text/x-tman", "application/x-tlib"}));
    // Every type of the same pattern stays, heaviest first across
    // directories, equal weights in the order of the lines.
    EXPECT_EQ(globs_of("x.tie"),
              (std::vector<std::string>{"application/x-tie-low", "application/x-first",
                                        "application/x-second"}));
    EXPECT_EQ(type_of("x.low"), "application/x-low-first");
    // "*.C" is case-sensitive and does not match a small c, which leaves "*.c" alone.
    EXPECT_EQ(type_of("main.c"), "text/x-csrc");
    EXPECT_EQ(type_of("MAIN.c"), "text/x-csrc");
    // No pattern for this suffix exists, in any case; a shared beginning with "*.C" is not enough.
    EXPECT_EQ(type_of("MAIN.CPP"), "(none)");
    // The cs glob as written and a folded match of another conflict.
    EXPECT_EQ(globs_of("main.C"), (std::vector<std::string>{"text/x-csrc", "text/x-c++src"}));
    // Both globs have the same length and both match, so weight orders them: 90 before 10.
    EXPECT_EQ(globs_of("a.JPG"),
              (std::vector<std::string>{"image/x-heavy-ci", "image/x-light-cs"}));
    // Here "*.JPG" drops out, since it is case-sensitive and the name is written differently; only
    // the folded "*.jpg" is left.
    EXPECT_EQ(type_of("a.Jpg"), "image/x-heavy-ci");
    EXPECT_EQ(type_of("nothing.here"), "(none)");
}

// Equal matches of different types are not decided by the order of the
// lines: they conflict, and the content decides. Two names of one type do
// not conflict.
TEST_F(MimeDb, EqualMatchesOfDifferentTypesConflict)
{
    // The patterns in each group have the same length and weight, so neither rule can separate
    // them and only the type names matter.
    dir_.write("high/mime/globs2", "50:application/x-first:*.tie\n"
                                   "50:application/x-second:*.tie\n"
                                   "50:application/x-one:*.same\n"
                                   "50:application/x-one-alias:*.same\n");
    dir_.write("low/mime/globs2", "50:application/x-third:*.tie\n");
    dir_.write("high/mime/aliases", "application/x-one-alias application/x-one\n");
    load();
    // Three different types remain at weight 50, so no single type is given, though globs_of would
    // still list them.
    EXPECT_EQ(type_of("x.tie"), "(none)");
    shell_mime_glob_match match;
    shell_mime_globs(db_, "x.tie", &match);
    // An ASSERT, because the lines below index the array up to 2.
    ASSERT_EQ(match.count, 3);
    EXPECT_STREQ(match.types[0], "application/x-first");
    EXPECT_STREQ(match.types[1], "application/x-second");
    // At equal weight, the less important directory's type comes after those of the more important
    // one.
    EXPECT_STREQ(match.types[2], "application/x-third");
    // The alias file makes application/x-one-alias a name for application/x-one, so both lines
    // mean one type and nothing is left to conflict.
    EXPECT_EQ(type_of("x.same"), "application/x-one");
}

// A case-sensitive line and the flagless copy of it that update-mime-database
// writes after it are one glob, which matches only its own case.
TEST_F(MimeDb, TheCopyOfACaseSensitiveLineKeepsItCaseSensitive)
{
    // The flagless copies stand right after their "cs" lines with the same type and pattern.
    // "*.GS" belongs to another type and is an ordinary folded glob.
    dir_.write("high/mime/globs2", "50:text/x-genie:*.gs:cs\n"
                                   "50:text/x-genie:*.gs\n"
                                   "50:application/x-core:core:cs\n"
                                   "50:application/x-core:core\n"
                                   "50:text/x-other:*.GS\n");
    load();
    // As written for the cs glob, folded for the other: both conflict.
    EXPECT_EQ(globs_of("b.gs"), (std::vector<std::string>{"text/x-genie", "text/x-other"}));
    // Had the flagless copy of "*.gs" counted as a glob of its own, text/x-genie would match here
    // too and the answer would be a conflict.
    EXPECT_EQ(type_of("b.GS"), "text/x-other");
    EXPECT_EQ(type_of("b.Gs"), "text/x-other");
    EXPECT_EQ(type_of("core"), "application/x-core");
    // The same rule holds for literal names: only "core" as written matches.
    EXPECT_EQ(type_of("CORE"), "(none)");
    EXPECT_EQ(type_of("Core"), "(none)");
}

TEST_F(MimeDb, NoGlobsDropsTheLessImportantGlobsOfItsType)
{
    // The marker concerns the globs of image/x-thing from less important directories. The
    // "*.newthing" line of the same file stays, although it follows the marker.
    dir_.write("high/mime/globs2", "50:image/x-thing:__NOGLOBS__\n"
                                   "50:image/x-thing:*.newthing\n");
    dir_.write("low/mime/globs2", "50:image/x-thing:*.thing\n"
                                  "50:image/x-other:*.other\n");
    load();
    EXPECT_EQ(type_of("a.thing"), "(none)");
    EXPECT_EQ(type_of("a.newthing"), "image/x-thing");
    // Another type in the less important file keeps its glob, so the marker does not drop the
    // whole file.
    EXPECT_EQ(type_of("a.other"), "image/x-other");
}

TEST_F(MimeDb, MalformedLinesAreSkippedAndBadWeightsDefault)
{
    // In order: a line without colons, one whose fields are all empty, one with an empty type, a
    // weight that is no number, two usable lines for the same pattern, a line with only a carriage
    // return, and a usable line with a CRLF ending.
    dir_.write("high/mime/globs2", "garbage without colons\n"
                                   "::\n"
                                   "50::*.empty-type\n"
                                   "abc:application/x-bad-weight:*.bw\n"
                                   "60:application/x-good:*.bw\n"
                                   "50:application/x-fifty:*.bw\n"
                                   "\r\n"
                                   "55:application/x-crlf:*.crlf\r\n");
    load();
    // "abc" reads as 50: after 60, before the later 50.
    EXPECT_EQ(globs_of("a.bw"),
              (std::vector<std::string>{"application/x-good", "application/x-bad-weight",
                                        "application/x-fifty"}));
    // The carriage return must not become part of the pattern, or "*.crlf" would not match this
    // name.
    EXPECT_EQ(type_of("a.crlf"), "application/x-crlf");
    EXPECT_EQ(type_of("a.empty-type"), "(none)");
}

TEST_F(MimeDb, AliasesResolveToTheCanonicalType)
{
    dir_.write("high/mime/globs2", "50:application/x-pdf:*.pdf\n");
    // An alias line has the alias first and the canonical type second.
    dir_.write("high/mime/aliases", "application/x-pdf application/pdf\n");
    load();
    // The glob names the alias, but the lookup answers with the canonical type.
    EXPECT_EQ(type_of("a.pdf"), "application/pdf");
    // Aliases are looked up with case ignored; the result is spelled as in the alias file.
    EXPECT_STREQ(shell_mime_unalias(db_, "APPLICATION/X-PDF"), "application/pdf");
    // A type without an alias comes back as it was given.
    EXPECT_STREQ(shell_mime_unalias(db_, "image/png"), "image/png");
    // Both names are resolved before they are compared, and case does not count.
    EXPECT_TRUE(shell_mime_same(db_, "application/x-pdf", "Application/PDF"));
    EXPECT_FALSE(shell_mime_same(db_, "application/x-pdf", "image/png"));
}

TEST_F(MimeDb, ParentsAreBreadthFirstWithTextPlainAndOctetStreamLast)
{
    // A line names a type and then one parent. The first two lines give the same type two parents,
    // which are kept in this order.
    dir_.write("high/mime/subclasses", "application/x-shellscript application/x-executable\n"
                                       "application/x-shellscript text/x-script\n"
                                       "text/x-script text/plain\n"
                                       "application/x-executable application/x-binary\n"
                                       "image/svg+xml application/xml\n");
    dir_.write("low/mime/subclasses", "application/xml text/xml\n");
    // Makes text/xml, the parent of application/xml in the other file, a second name for
    // application/xml itself.
    dir_.write("high/mime/aliases", "text/xml application/xml\n");
    load();
    // The two direct parents come first, then theirs: application/x-binary and text/plain. A
    // depth-first walk would put application/x-binary before text/x-script. The octet-stream type
    // closes the list.
    EXPECT_EQ(parents("application/x-shellscript"),
              (std::vector<std::string>{"application/x-executable", "text/x-script",
                                        "application/x-binary", "text/plain",
                                        "application/octet-stream"}));
    // No line mentions this type: a text type has text/plain as a parent without being listed.
    EXPECT_EQ(parents("text/x-csrc"),
              (std::vector<std::string>{"text/plain", "application/octet-stream"}));
    // The implied parent is not added to text/plain itself, which would otherwise be its own
    // ancestor.
    EXPECT_EQ(parents("text/plain"), (std::vector<std::string>{"application/octet-stream"}));
    EXPECT_EQ(parents("application/octet-stream"), std::vector<std::string>{});
    // Types under inode/ do not get application/octet-stream, even though the helper asks for it
    // by default.
    EXPECT_EQ(parents("inode/directory"), std::vector<std::string>{});
    EXPECT_EQ(parents("x-scheme-handler/https", false), std::vector<std::string>{});
    // An alias that is its own canonical's parent does not loop.
    EXPECT_EQ(parents("image/svg+xml"),
              (std::vector<std::string>{"application/xml", "application/octet-stream"}));
}

// A magic file with one rule: "[priority:type]" and one matchlet of value
// at offset with a range.
std::string magic_rule(int priority, const std::string& type, const std::string& value,
                       unsigned offset, unsigned range)
{
    // For priority 80, "NEAR", offset 0 and range 1 the text is "[80:application/x-near]", a
    // newline, ">0=", the bytes 0 and 4, "NEAR", "+1" and a newline.
    std::string rule =
        "[" + std::to_string(priority) + ":" + type + "]\n>" + std::to_string(offset) + "=";
    // The value's length goes in as two bytes, high byte first: 1024 becomes 4 and 0. A value must
    // therefore be shorter than 65,536 bytes.
    rule += (char)(value.size() >> 8);
    rule += (char)(value.size() & 0xff);
    return rule + value + "+" + std::to_string(range) + "\n";
}

// Each document's magic compares a bounded number of bytes: a value's
// length at each offset of its range. A match within that many comparisons
// is found; one beyond them is not, however the rule asks for it, and the
// rules after it get nothing either.
TEST_F(MimeDb, MagicComparesABoundedNumberOfBytesPerDocument)
{
    const std::string value(1024, 'v');
    // The header contains a NUL, so its length of 12 is given; without it the string would end
    // after "MIME-Magic". The costly rule has priority 90 and is tried before the cheap one with
    // 80, so it can use up the budget first.
    dir_.write("high/mime/magic", std::string("MIME-Magic\0\n", 12) +
                                      magic_rule(90, "application/x-far", value, 0, 1u << 20) +
                                      magic_rule(80, "application/x-near", "NEAR", 0, 1));
    load();
    // Passes the size along with the data and returns "(none)" for a null answer, as type_of does
    // for names.
    auto type_of_data = [&](const std::string& data) {
        const char *type = shell_mime_magic(db_, (const unsigned char *)data.data(), data.size());
        return std::string(type ? type : "(none)");
    };
    // 1024 bytes at each of 1,000 offsets: well within the bound.
    EXPECT_EQ(type_of_data("NEAR" + std::string(1000 - 4, '.') + value), "application/x-far");
    // At 1,004 bytes the document is shorter than the 1,024-byte value, so the first rule cannot
    // match and the second finds its text at offset 0.
    EXPECT_EQ(type_of_data("NEAR" + std::string(1000, '.')), "application/x-near");
    // At each of 200,000 offsets: 200 MB compared, past the bound.
    EXPECT_EQ(type_of_data("NEAR" + std::string(200000 - 4, '.') + value), "(none)");
    // Each document has its own budget.
    EXPECT_EQ(type_of_data("NEAR" + std::string(1000, '.')), "application/x-near");
}

// The walk over parent types visits each type once, however the
// subclasses loop, and follows at most 4,096 ancestors.
TEST_F(MimeDb, ParentChainsAreWalkedOnceAndBounded)
{
    // chain(3, true) gives "x/t0 X/T1", "x/t1 X/T2" and "x/t2 x/t0". Parents are written in
    // capitals but children in small letters, so the walk gets past the first step only if types
    // are compared with case ignored.
    auto chain = [](int n, bool loop) {
        std::string lines;
        for (int i = 0; i + 1 < n; ++i)
            lines += "x/t" + std::to_string(i) + " X/T" + std::to_string(i + 1) + "\n";
        if (loop)
            lines += "x/t" + std::to_string(n - 1) + " x/t0\n";
        return lines;
    };
    // The two files share the links from t0 to t2999. There they part: the first leads back to t0,
    // the second goes on to t9999, so t2999 has two parents.
    dir_.write("high/mime/subclasses", chain(3000, true));
    dir_.write("low/mime/subclasses", chain(10000, false));
    load();
    std::vector<std::string> got = parents("x/t0");
    // That is 4,096 ancestors and then application/octet-stream, which is added after the limit
    // and not counted in it.
    ASSERT_EQ(got.size(), 4097u);
    // Starting at t0, the link back to t0 adds nothing, so the names run on without a gap past
    // t2999.
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(got[i], "X/T" + std::to_string(i + 1)) << i;
    EXPECT_EQ(got[4096], "application/octet-stream");
    got = parents("x/t2990");
    ASSERT_EQ(got.size(), 4097u);
    // Indexes 0 to 8 hold t2991 to t2999. The two parents of t2999 follow, the more important
    // directory's first.
    EXPECT_EQ(got[8], "X/T2999");
    EXPECT_EQ(got[9], "x/t0");  // the loop, once: t1 follows in its other case
    EXPECT_EQ(got[10], "X/T3000");
    // These are 999 steps apart, which is within the limit. The lines spell the target X/T9999, so
    // this comparison ignores case as well.
    EXPECT_TRUE(shell_mime_is_a(db_, "x/t9000", "x/t9999"));
    // Nothing names a parent for t9999, and the relation does not hold in reverse.
    EXPECT_FALSE(shell_mime_is_a(db_, "x/t9999", "x/t9000"));
}

// One document and the root expected from it. For documents without a usable root, uri and local
// are null and are not read.
struct RootCase {
    const char *what;
    std::string document;
    bool found;
    const char *uri, *local;
};

// Has to stand before root_cases: objects of one source file are initialized in order, and the
// table both copies this text and keeps pointers into it.
const std::string kSvg = "http://www.w3.org/2000/svg";

// The DOCTYPE row hides a '>' in the public identifier and "]>" in an entity value and a comment,
// none of which may end the declaration. In the last two rows the element starts at offset 8,199
// and is not found, or starts at 8,185, ends after 8,191 bytes, and is.
const RootCase root_cases[] = {
    {"plain element", "<svg xmlns=\"" + kSvg + "\"/>", true, kSvg.c_str(), "svg"},
    {"no namespace", "<gpx version='1'>", true, "", "gpx"},
    {"declaration, comment, PI, BOM",
     "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- a <b> comment -->\n<?pi x?>\n <svg "
     "xmlns='" +
         kSvg + "'>",
     true, kSvg.c_str(), "svg"},
    {"DOCTYPE with an internal subset",
     "<!DOCTYPE svg PUBLIC \"-//x>y\" 'z' [ <!ENTITY a \"]>\"> <!-- ]> --> ]>\n<svg "
     "xmlns=\"" +
         kSvg + "\">",
     true, kSvg.c_str(), "svg"},
    {"prefix declared on the element", "<g:gpx xmlns=\"urn:default\" xmlns:g=\"urn:gpx\" a='>'>",
     true, "urn:gpx", "gpx"},
    {"default namespace, prefixed attribute", "<kml xmlns:x=\"urn:x\" x:a=\"1\" xmlns=\"urn:kml\">",
     true, "urn:kml", "kml"},
    {"white space around the equals sign", "<svg xmlns = \"" + kSvg + "\" >", true, kSvg.c_str(),
     "svg"},
    {"an undeclared prefix", "<g:gpx xmlns=\"urn:x\">", false, nullptr, nullptr},
    {"text before the element", "hello <svg/>", false, nullptr, nullptr},
    {"an unended comment", "<!-- <svg xmlns=\"" + kSvg + "\"/>", false, nullptr, nullptr},
    {"an unended start tag", "<svg xmlns=\"" + kSvg, false, nullptr, nullptr},
    {"an unquoted attribute", "<svg xmlns=x>", false, nullptr, nullptr},
    {"CDATA before the element", "<![CDATA[x]]><svg/>", false, nullptr, nullptr},
    {"a name that cannot start one", "<1svg/>", false, nullptr, nullptr},
    {"empty", "", false, nullptr, nullptr},
    {"past the window", "<!--" + std::string(8192, '-') + "--><svg/>", false, nullptr, nullptr},
    {"just within the window", "<!--" + std::string(8178, '.') + "--><svg/>", true, "", "svg"},
};

class XmlRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(XmlRoot, FindsTheDocumentElementAndItsNamespace)
{
    const RootCase& c = GetParam();
    shell_mime_xml_root root;
    BOOL found = shell_mime_find_xml_root((const unsigned char *)c.document.data(),
                                          c.document.size(), &root);
    // Stops on a mismatch, because the fields of root are meaningful only when an element was
    // found.
    ASSERT_EQ(found, c.found ? TRUE : FALSE) << c.what;
    if (!c.found)
        return;
    // The names are given as a pointer and a length, so they are compared by length and not as
    // NUL-terminated strings. An element without a namespace has length 0.
    EXPECT_EQ(std::string((const char *)root.uri, root.uri_len), c.uri) << c.what;
    EXPECT_EQ(std::string((const char *)root.local, root.local_len), c.local) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, XmlRoot, ::testing::ValuesIn(root_cases),
                         [](const ::testing::TestParamInfo<RootCase>& case_info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ, so "past the window" becomes past_the_window. Two labels
                             // that differ only in punctuation would collide.
                             std::string name = case_info.param.what;
                             for (char& ch : name)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return name;
                         });

// The rules of the more important directory first, an exact local name
// before a rule for any name of the namespace.
TEST_F(MimeDb, RootElementsNameTypesByNamespaceAndLocalName)
{
    // The fields are namespace, local name and type, separated by single spaces. The two spaces
    // after "urn:any" leave the local name empty, which stands for any name.
    dir_.write("high/mime/XMLnamespaces", "urn:doc book application/x-high-book\n"
                                          "urn:any  application/x-any\n");
    // The line that begins with a space has an empty namespace and so applies to elements without
    // one. "malformed line" has too few fields and must not disturb the others.
    dir_.write("low/mime/XMLnamespaces", "urn:doc book application/x-low-book\n"
                                         "urn:doc article application/x-article\n"
                                         " plain application/x-no-namespace\n"
                                         "malformed line\n");
    dir_.write("low/mime/aliases", "application/x-article application/x-canonical\n");
    load();
    // Keeps two failures apart: "(not XML)" when no root element is found, "(none)" when there is
    // one but no rule names it.
    auto type_of_root = [&](const std::string& doc) {
        shell_mime_xml_root root;
        if (!shell_mime_find_xml_root((const unsigned char *)doc.data(), doc.size(), &root))
            return std::string("(not XML)");
        const char *type = shell_mime_root_type(db_, &root);
        return std::string(type ? type : "(none)");
    };
    EXPECT_EQ(type_of_root("<book xmlns='urn:doc'/>"), "application/x-high-book");
    // The prefix d is resolved to urn:doc before the lookup, and the type found is an alias, so
    // its canonical name comes back.
    EXPECT_EQ(type_of_root("<d:article xmlns:d='urn:doc'/>"), "application/x-canonical");
    // The namespace is known, but it has no rule for this name and none for any name.
    EXPECT_EQ(type_of_root("<chapter xmlns='urn:doc'/>"), "(none)");
    EXPECT_EQ(type_of_root("<whatever xmlns='urn:any'/>"), "application/x-any");
    EXPECT_EQ(type_of_root("<plain/>"), "application/x-no-namespace");
    // The rule for "plain" holds only without a namespace; it is no fallback for the same name
    // elsewhere.
    EXPECT_EQ(type_of_root("<plain xmlns='urn:doc'/>"), "(none)");
    // Namespaces are compared whole: "urn:doc" does not match the longer "urn:doc2".
    EXPECT_EQ(type_of_root("<book xmlns='urn:doc2'/>"), "(none)");
}

TEST(MimeText, TellsTextFromBinary)
{
    // An empty document counts as text.
    EXPECT_TRUE(shell_mime_looks_like_text("", 0));
    // Tab, carriage return, line feed and form feed are control characters that text may contain.
    EXPECT_TRUE(shell_mime_looks_like_text("plain\ttext\r\n\f", 13));
    EXPECT_TRUE(shell_mime_looks_like_text("caf\xc3\xa9", 5));
    // The length is passed because the NUL in the middle would end the string early.
    EXPECT_FALSE(shell_mime_looks_like_text("a\0b", 3));
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    EXPECT_FALSE(shell_mime_looks_like_text("\x7f"
                                            "ELF",
                                            4));
    EXPECT_FALSE(shell_mime_looks_like_text("\x01\x02", 2));
}

}  // namespace
