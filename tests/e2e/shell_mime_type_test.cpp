// The type of a document, end to end: a small MIME database in the desktop's
// own XML, built into globs2, magic, XMLnamespaces and mime.cache by
// update-mime-database; documents without a suffix, with a wrong one, with
// conflicting and case-sensitive globs, XML documents by their root element. Every type has its own
// application, so the application that runs shows the type lanvo chose; the shell channel's trace
// shows it too. Each case runs once with the cache and once with only the text files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run.h"
#include "xdg_world.h"

namespace {

using xw::Args;
using xw::kAppExit;

const char *const kTypes = R"(
  <mime-type type="text/plain"><glob pattern="*.txt"/></mime-type>
  <mime-type type="image/x-tpng">
    <magic priority="50"><match type="string" value="\x89TPNG" offset="0"/></magic>
    <glob pattern="*.tpng"/>
  </mime-type>
  <mime-type type="application/x-tbig">
    <magic><match type="big32" value="0xcafebabe" offset="4"/></magic>
  </mime-type>
  <mime-type type="application/x-tlittle">
    <magic><match type="little16" value="0x1234" offset="2"/></magic>
  </mime-type>
  <mime-type type="application/x-thost">
    <magic><match type="host32" value="0x01020304" offset="0"/></magic>
  </mime-type>
  <mime-type type="application/x-trange">
    <magic><match type="string" value="MARK" offset="10:50"/></magic>
  </mime-type>
  <mime-type type="application/x-tmask">
    <magic><match type="string" value="MSK" mask="0xdfdfdf" offset="0"/></magic>
  </mime-type>
  <mime-type type="application/x-tnest">
    <magic>
      <match type="string" value="NEST" offset="0">
        <match type="byte" value="7" offset="8"/>
        <match type="string" value="ok" offset="9:12"/>
      </match>
    </magic>
  </mime-type>
  <mime-type type="application/x-tlow">
    <magic priority="30"><match type="string" value="PRIO" offset="0"/></magic>
  </mime-type>
  <mime-type type="application/x-thigh">
    <magic priority="70"><match type="string" value="PRIO" offset="0"/></magic>
  </mime-type>
  <mime-type type="text/x-tie-one">
    <sub-class-of type="text/plain"/>
    <magic><match type="string" value="[one]" offset="0"/></magic>
    <glob pattern="*.tie"/>
  </mime-type>
  <mime-type type="text/x-tie-two">
    <sub-class-of type="text/plain"/>
    <glob pattern="*.tie"/>
  </mime-type>
  <mime-type type="application/x-tbase"><glob pattern="*.same"/></mime-type>
  <mime-type type="application/x-tderived">
    <sub-class-of type="application/x-tbase"/>
    <glob pattern="*.same"/>
  </mime-type>
  <mime-type type="application/x-tsig">
    <magic><match type="string" value="-----BEGIN TSIG" offset="0"/></magic>
    <glob pattern="*.tasc" weight="10"/>
  </mime-type>
  <mime-type type="text/x-tasc">
    <sub-class-of type="text/plain"/>
    <glob pattern="*.tasc" weight="50"/>
  </mime-type>
  <mime-type type="application/x-tkeynote"><glob pattern="*.tkey" weight="80"/></mime-type>
  <mime-type type="application/x-tpem">
    <magic priority="40"><match type="string" value="-----BEGIN " offset="0"/></magic>
  </mime-type>
  <mime-type type="application/x-tpem-key">
    <sub-class-of type="application/x-tpem"/>
    <glob pattern="*.tkey" weight="50"/>
  </mime-type>
  <mime-type type="application/x-tpem-cert">
    <sub-class-of type="application/x-tpem"/>
    <glob pattern="*.tkey" weight="40"/>
  </mime-type>
  <mime-type type="text/x-tzeta">
    <sub-class-of type="text/plain"/>
    <glob pattern="*.tm"/>
  </mime-type>
  <mime-type type="text/x-talpha">
    <sub-class-of type="text/plain"/>
    <magic priority="10"><match type="string" value="%" offset="0"/></magic>
    <glob pattern="*.tm"/>
  </mime-type>
  <mime-type type="application/x-trom"><glob pattern="*.trom"/></mime-type>
  <mime-type type="text/x-trom-source">
    <sub-class-of type="text/plain"/>
    <glob pattern="*.trom"/>
  </mime-type>
  <mime-type type="application/x-tgzip"><glob pattern="*.gz"/></mime-type>
  <mime-type type="application/x-ttar-gz"><glob pattern="*.tar.gz"/></mime-type>
  <mime-type type="application/x-tps-gz"><glob pattern="*.ps.gz"/></mime-type>
  <mime-type type="application/x-tsharedlib"><glob pattern="*.tso.[0-9]*"/></mime-type>
  <mime-type type="text/x-tpy">
    <sub-class-of type="text/plain"/>
    <glob pattern="*.tpy"/>
  </mime-type>
  <mime-type type="application/xml">
    <sub-class-of type="text/plain"/>
    <magic><match type="string" value="&lt;?xml" offset="0"/></magic>
    <glob pattern="*.xml"/>
  </mime-type>
  <mime-type type="image/x-tsvg">
    <sub-class-of type="application/xml"/>
    <glob pattern="*.tsvg"/>
    <root-XML namespaceURI="urn:tsvg" localName="svg"/>
  </mime-type>
  <mime-type type="application/x-tkml">
    <sub-class-of type="application/xml"/>
    <root-XML namespaceURI="urn:tkml" localName="kml"/>
  </mime-type>
  <mime-type type="application/x-tanyns">
    <sub-class-of type="application/xml"/>
    <root-XML namespaceURI="urn:tany" localName=""/>
  </mime-type>
  <mime-type type="application/x-tgpx">
    <sub-class-of type="application/xml"/>
    <root-XML namespaceURI="" localName="tgpx"/>
  </mime-type>
  <mime-type type="text/x-csonly">
    <sub-class-of type="text/plain"/>
    <glob pattern="*.CSX" case-sensitive="true"/>
    <glob pattern="CSCORE" case-sensitive="true"/>
  </mime-type>
)";

struct TypeCase {
    std::string name, content, type;
};

std::string bin(size_t n)
{
    return std::string(n, '\x01');
}

const TypeCase kCases[] = {
    // By name: a unique glob decides, whatever the content.
    {"a.tpng", "plain words\n", "image/x-tpng"},
    {"A.TPNG", "plain words\n", "image/x-tpng"},
    {"picture.txt", "\x89TPNG" + bin(8), "text/plain"},
    // No suffix: the magic rules, then the text test.
    {"bare-tpng", "\x89TPNG" + bin(8), "image/x-tpng"},
    {"bare-big", std::string("\0\0\0\0\xca\xfe\xba\xbe", 8) + bin(4), "application/x-tbig"},
    {"bare-little", std::string("\0\0\x34\x12", 4) + bin(4), "application/x-tlittle"},
    {"bare-little-reversed", std::string("\0\0\x12\x34", 4) + bin(4), "application/octet-stream"},
    {"bare-host", std::string("\x04\x03\x02\x01", 4) + bin(4), "application/x-thost"},
    {"bare-host-reversed", std::string("\x01\x02\x03\x04", 4) + bin(4), "application/octet-stream"},
    {"range-first", bin(10) + "MARK", "application/x-trange"},
    {"range-last", bin(50) + "MARK", "application/x-trange"},
    {"range-past", bin(51) + "MARK", "application/octet-stream"},
    {"range-before", bin(9) + "MARK" + bin(60), "application/octet-stream"},
    {"mask-upper", "MSK" + bin(2), "application/x-tmask"},
    {"mask-mixed", "mSk" + bin(2), "application/x-tmask"},
    {"mask-miss", "M\x13K" + bin(2), "application/octet-stream"},
    {"nest-byte", "NEST" + bin(4) + "\x07", "application/x-tnest"},
    {"nest-string", "NEST" + bin(4) + "\x02" + bin(2) + "ok", "application/x-tnest"},
    {"nest-none", "NEST" + bin(20), "application/octet-stream"},
    {"nest-parent-missing", bin(8) + "\x07ok", "application/octet-stream"},
    {"priority", "PRIO" + bin(4), "application/x-thigh"},
    {"bare-text", "plain words\nand more\n", "text/plain"},
    {"bare-binary", "abc\x01\x02", "application/octet-stream"},
    {"empty", "", "text/plain"},
    // Equal globs of different types: the content decides when its type is
    // one of them or a kind of one; otherwise the first glob does.
    {"a.tie", "[one]\nx\n", "text/x-tie-one"},
    {"b.tie", "[two]\nx\n", "text/x-tie-one"},
    {"c.tie", "\x02\x03", "text/x-tie-one"},
    {"d.tie", "\x89TPNG" + bin(4), "text/x-tie-one"},
    {"a.same", "\x02\x03", "application/x-tbase"},
    // A lighter glob that the magic confirms beats a heavier one.
    {"COPYING.tasc", "-----BEGIN TSIG\nsigned\n", "application/x-tsig"},
    {"notes.tasc", "plain words\n", "text/x-tasc"},
    {"binary.tasc", "\x02\x03", "text/x-tasc"},
    // A glob type that is a kind of the magic's type, the heaviest such.
    {"client.tkey", "-----BEGIN PRIVATE KEY-----\n", "application/x-tpem-key"},
    {"slides.tkey", "PK\x03\x04" + bin(8), "application/x-tkeynote"},
    // Equal weights, no magic of theirs: the first in the database's order
    // (not the order of the names).
    {"comment.tm", "// a comment\n", "text/x-tzeta"},
    {"percent.tm", "% a comment\n", "text/x-talpha"},
    {"rom.trom", "\x02\x03" + bin(8), "application/x-trom"},
    {"source.trom", "plain words\n", "text/x-trom-source"},
    // The longest sequence of extensions, whatever the case of the name.
    {"backup.TAR.gz", "\x1f\x8b" + bin(8), "application/x-ttar-gz"},
    {"text1.PS.gz", "\x1f\x8b" + bin(8), "application/x-tps-gz"},
    {"a.GZ", "\x1f\x8b" + bin(8), "application/x-tgzip"},
    // A plain suffix before another wildcard, even a longer one.
    {"libz.tso.1-gdb.tpy", "import gdb\n", "text/x-tpy"},
    {"libz.tso.1",
     "\x7f"
     "ELF" +
         bin(8),
     "application/x-tsharedlib"},
    // XML by its root element, whether the name, the magic or nothing but
    // the text says XML; a name that says more, or no XML, stays.
    {"drawing",
     "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<!DOCTYPE svg [ <!ENTITY e \"<x>\"> ]>\n"
     "<s:svg xmlns:s=\"urn:tsvg\"/>\n",
     "image/x-tsvg"},
    {"places.xml", "<kml xmlns=\"urn:tkml\"><Document/></kml>\n", "application/x-tkml"},
    {"track", "<tgpx version=\"1\"/>\n", "application/x-tgpx"},
    {"anyname", "\xef\xbb\xbf<?xml version=\"1.0\"?><whatever xmlns='urn:tany'/>",
     "application/x-tanyns"},
    {"plain.xml", "<?xml version=\"1.0\"?><other xmlns=\"urn:other\"/>", "application/xml"},
    {"bare-xml", "<?xml version=\"1.0\"?><svg/>", "application/xml"},
    {"named.tsvg", "<kml xmlns=\"urn:tkml\"/>", "image/x-tsvg"},
    {"notes.txt", "<svg xmlns=\"urn:tsvg\"/>", "text/plain"},
    // A case-sensitive glob matches its own case only.
    {"a.CSX", "words\n", "text/x-csonly"},
    {"a.csx", "words\n", "text/plain"},
    {"CSCORE", "words\n", "text/x-csonly"},
    {"cscore", "words\n", "text/plain"},
    {"CsCore", "words\n", "text/plain"},
};

// The application of a type: one per type.
std::string app_of(const std::string& type)
{
    std::string name = "app-" + type;
    for (char& c : name)
        if (c == '/' || c == '+' || c == '.')
            c = '-';
    return name;
}

class MimeTypes : public ::testing::TestWithParam<bool>, public xw::World {
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(mime_package("ds", kTypes));
        if (!GetParam())
            std::filesystem::remove(dir.at("ds/mime/mime.cache"));
        std::map<std::string, bool> types;
        for (const TypeCase& c : kCases)
            types[c.type] = true;
        for (const auto& [type, _] : types)
            entry("dh", app_of(type) + ".desktop", type + ";");
    }
};

TEST_P(MimeTypes, EachDocumentOpensInTheApplicationOfItsType)
{
    dir.mkdir("docs");
    for (const TypeCase& c : kCases) {
        forget_runs();
        std::string doc = dir.write("docs/" + c.name, c.content);
        lt::RunOptions o = options();
        o.env["VELKDEBUG"] = "+shell";
        auto r = lt::run_lanvo({"/wait", "/unix", doc}, o);
        EXPECT_EQ(xw::traced_type(r.err), c.type) << c.name;
        EXPECT_EQ(r.exit_code, kAppExit) << c.name << r.out << r.err;
        EXPECT_EQ(ran(), (std::vector<std::string>{app_of(c.type)})) << c.name;
        if (ran().size() == 1) {
            EXPECT_EQ(args_of(ran()[0]), (Args{"--open", doc})) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, MimeTypes, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& case_info) {
                             return std::string(case_info.param ? "FromTheCache"
                                                                : "FromTheTextFiles");
                         });

// A more important data directory can drop the globs and the magic that a
// less important one gives a type, and add its own; its magic of a higher
// priority comes first.
TEST_P(MimeTypes, AMoreImportantDirectoryDropsGlobsAndMagic)
{
    ASSERT_NO_FATAL_FAILURE(mime_package("dh", R"(
  <mime-type type="image/x-tpng">
    <glob-deleteall/>
    <magic-deleteall/>
    <glob pattern="*.newtpng"/>
    <magic priority="40"><match type="string" value="NEWTPNG" offset="0"/></magic>
  </mime-type>
  <mime-type type="application/x-thost">
    <magic priority="90"><match type="string" value="PRIO" offset="0"/></magic>
  </mime-type>
)"));
    if (!GetParam())
        std::filesystem::remove(dir.at("dh/mime/mime.cache"));
    const TypeCase cases[] = {
        {"a.tpng", "words\n", "text/plain"},
        {"b.newtpng", "words\n", "image/x-tpng"},
        {"bare-old", "\x89TPNG" + bin(8), "application/octet-stream"},
        {"bare-new", "NEWTPNG" + bin(8), "image/x-tpng"},
        {"priority", "PRIO" + bin(4), "application/x-thost"},
        {"bare-big", std::string("\0\0\0\0\xca\xfe\xba\xbe", 8) + bin(4), "application/x-tbig"},
    };
    dir.mkdir("docs");
    for (const TypeCase& c : cases) {
        forget_runs();
        std::string doc = dir.write("docs/" + c.name, c.content);
        auto r = lt::run_lanvo({"/wait", "/unix", doc}, options());
        EXPECT_EQ(r.exit_code, kAppExit) << c.name << r.out << r.err;
        EXPECT_EQ(ran(), (std::vector<std::string>{app_of(c.type)})) << c.name;
    }
}

void set_mtime(const std::string& path, time_t when)
{
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The cache is what is read while it is current; a source file newer than
// it (edited by hand since) makes lanvo read the text files instead.
TEST(MimeCache, IsReadWhileNoSourceIsNewer)
{
    xw::World w;
    ASSERT_NO_FATAL_FAILURE(w.mime_package("ds", kTypes));
    w.entry("dh", "tpng.desktop", "image/x-tpng;");
    w.entry("dh", "edited.desktop", "text/x-edited;");
    std::string doc = w.dir.write("a.tpng", "words\n");
    struct stat cache;
    ASSERT_EQ(stat(w.dir.at("ds/mime/mime.cache").c_str(), &cache), 0);

    // globs2 says otherwise, but is older than the cache: not read.
    std::string globs2 = w.dir.write("ds/mime/globs2", "50:text/x-edited:*.tpng\n");
    set_mtime(globs2, cache.st_mtime - 10);
    auto r = lt::run_lanvo({"/wait", "/unix", doc}, w.options());
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    EXPECT_EQ(w.ran(), (std::vector<std::string>{"tpng"}));

    // Newer than the cache: the text files count.
    for (const char *source : {"globs2", "aliases", "subclasses", "magic"}) {
        w.forget_runs();
        set_mtime(globs2, cache.st_mtime - 10);
        std::string path = w.dir.at(std::string("ds/mime/") + source);
        if (!std::filesystem::exists(path))
            w.dir.write(std::string("ds/mime/") + source, "");
        set_mtime(path, cache.st_mtime + 10);
        r = lt::run_lanvo({"/wait", "/unix", doc}, w.options());
        EXPECT_EQ(r.exit_code, kAppExit) << source << r.out << r.err;
        EXPECT_EQ(w.ran(), (std::vector<std::string>{"edited"})) << source;
        set_mtime(path, cache.st_mtime - 10);
    }
}

// A cache that is not one (truncated, of another version, garbage) is
// passed over for the text files; lanvo neither crashes nor misreads it.
TEST(MimeCache, ABrokenCacheIsPassedOverForTheTextFiles)
{
    xw::World w;
    ASSERT_NO_FATAL_FAILURE(w.mime_package("ds", kTypes));
    w.entry("dh", "tpng.desktop", "image/x-tpng;");
    w.entry("dh", "text.desktop", "text/plain;");
    w.entry("dh", "binary.desktop", "application/octet-stream;");
    std::string cache_path = w.dir.at("ds/mime/mime.cache");
    std::string good = lt::read_file(cache_path);
    std::string named = w.dir.write("a.tpng", "words\n");
    std::string bare = w.dir.write("bare", "\x89TPNG" + bin(8));
    struct stat st;
    ASSERT_EQ(stat(w.dir.at("ds/mime/globs2").c_str(), &st), 0);
    std::string other_version = good;
    other_version[1] = 2;
    const std::string broken[] = {
        good.substr(0, 12),    good.substr(0, good.size() / 2),
        other_version,         std::string(good.size(), '\xff'),
        std::string(64, '\0'),
    };
    for (size_t i = 0; i < std::size(broken); ++i) {
        w.dir.write("ds/mime/mime.cache", broken[i]);
        set_mtime(cache_path, st.st_mtime + 10);
        for (const std::string& doc : {named, bare}) {
            w.forget_runs();
            auto r = lt::run_lanvo({"/wait", "/unix", doc}, w.options());
            EXPECT_EQ(r.signal, 0) << i;
            EXPECT_EQ(r.exit_code, kAppExit) << i << " " << doc << r.out << r.err;
            EXPECT_EQ(w.ran(), (std::vector<std::string>{"tpng"})) << i << " " << doc;
        }
    }
}

}  // namespace
