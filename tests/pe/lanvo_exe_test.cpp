// Inspects the windows build's lanvo.exe: what it imports, how it starts and
// what its string table holds. The image is built by the windows preset
// before the hosted tests run; when it is missing, every test here fails.

#include "hosted_strings.h"
#include "pe_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#ifndef LANVO_WINDOWS_EXE
#error "LANVO_WINDOWS_EXE must name the windows build's lanvo.exe"
#endif
#ifndef LANVO_IMAGE_SOURCES
#error "LANVO_IMAGE_SOURCES must list the file names of the image's sources"
#endif

namespace {

using Problems = std::vector<std::string>;

// Spelled in lower case because import_problems lowers each DLL name before the lookup. The set is
// read both ways: a DLL outside it is a problem, and so is a member the image does not import.
const std::set<std::string> system_dlls = {"kernel32.dll", "shell32.dll", "user32.dll", "ntdll.dll",
                                           "ucrtbase.dll"};

// The language blocks of the string table.
const std::set<uint32_t> string_languages = {
    0x0001, 0x0003, 0x0005, 0x0006, 0x0007, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E,
    0x0010, 0x0011, 0x0012, 0x0013, 0x0015, 0x0018, 0x0019, 0x001A, 0x001D, 0x001F, 0x0022,
    0x0024, 0x0027, 0x0404, 0x0409, 0x0414, 0x0416, 0x0804, 0x0816, 0x8018};

// Ids 101, 103 and 104 all lie in block 7, which holds strings 96 to 111.
constexpr uint32_t message_block = 7;
// A string's index in its block is its id less this: 103 sits at index 7. Blocks count from 1, so
// block 7 begins at (7 - 1) * 16 = 96.
constexpr uint32_t block_first_id = 96;
const std::set<uint32_t> message_ids = {101, 103, 104};

const std::u16string launch_failed_en =
    u"Application could not be started, or no application associated with the specified "
    u"file.\nShellExecuteEx failed";

std::string lower(std::string s)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string hex(uint32_t value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

std::string describe(const pe::ResourceId& id)
{
    // The quotes keep a resource named "7" apart from the one numbered 7.
    return id.named ? "\"" + pe::utf8(id.name) + "\"" : std::to_string(id.id);
}

::testing::AssertionResult none(const Problems& problems)
{
    if (problems.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const std::string& p : problems)
        failure << "\n  " << p;
    return failure;
}

// Each check returns what is wrong with the image; a malformed image is a
// problem too, never an exception out of the check.
template <class F> Problems guarded(F check)
{
    // Problems are gathered inside the callable, so a pe::Error halfway drops those found so far
    // and leaves the one malformed-image line.
    try {
        return check();
    } catch (const pe::Error& e) {
        return {std::string("malformed image: ") + e.what()};
    }
}

Problems import_problems(const pe::Image& image)
{
    return guarded([&] {
        Problems problems;
        std::map<std::string, int> seen;
        for (const pe::Import& imp : pe::imports(image)) {
            std::string name = lower(imp.dll);
            // Reports from the second descriptor on, so a DLL met three times gives two problems.
            if (++seen[name] > 1)
                problems.push_back(imp.dll + " has more than one import descriptor");
            // The first function hints at what pulled the DLL in; a descriptor may list none,
            // hence the test before front().
            if (!system_dlls.count(name))
                problems.push_back("imports from " + imp.dll + ": " +
                                   (imp.functions.empty() ? "" : imp.functions.front()));
        }
        for (const std::string& dll : system_dlls)
            if (!seen.count(dll))
                problems.push_back("imports nothing from " + dll);
        // Delay-load descriptors have a directory of their own, so they are counted apart from the
        // imports above.
        if (size_t n = pe::delay_import_count(image))
            problems.push_back(std::to_string(n) + " delay-load import descriptors");
        return problems;
    });
}

// ntdll serves the debug runtime's header formatting with its _vsnprintf and
// nothing else by import: the debug services are looked up at run time, and
// the string functions belong to ucrtbase.
Problems ntdll_import_problems(const pe::Image& image)
{
    return guarded([&] {
        Problems problems;
        bool from_ntdll = false;
        for (const pe::Import& imp : pe::imports(image)) {
            // Of the four cases, _vsnprintf from ntdll is required, another name from ntdll or
            // _vsnprintf from elsewhere is a problem, and the rest is import_problems' concern.
            bool ntdll = lower(imp.dll) == "ntdll.dll";
            for (const std::string& f : imp.functions) {
                if (ntdll && f == "_vsnprintf")
                    from_ntdll = true;
                else if (ntdll)
                    problems.push_back("imports " + f + " from ntdll.dll");
                else if (f == "_vsnprintf")
                    problems.push_back("imports _vsnprintf from " + imp.dll);
            }
        }
        // Needed because an image that takes nothing from ntdll gives the loop nothing to object
        // to.
        if (!from_ntdll)
            problems.push_back("does not import _vsnprintf from ntdll.dll");
        return problems;
    });
}

Problems subsystem_problems(const pe::Image& image)
{
    if (image.subsystem == pe::subsystem_windows_cui)
        return {};
    return {"subsystem is " + std::to_string(image.subsystem) + ", not the console (3)"};
}

Problems entry_point_problems(const pe::Image& image)
{
    // The return type is spelled out because a lambda cannot deduce one from the braced lists
    // returned below.
    return guarded([&]() -> Problems {
        std::vector<pe::Symbol> table = pe::symbols(image);
        if (table.empty())
            return {"the image has no symbol table (stripped?)"};
        std::optional<uint32_t> start = pe::symbol_rva(image, table, "wmainCRTStartup");
        if (!start)
            return {"the symbol table has no wmainCRTStartup"};
        // Both are offsets from the image base, so they compare directly.
        if (*start == image.entry_point_rva)
            return {};
        return {"AddressOfEntryPoint is " + hex(image.entry_point_rva) +
                ", wmainCRTStartup is at " + hex(*start)};
    });
}

// The object files that the image is linked from, as the symbol table's file
// records name them: the launcher's own sources, and "fake", the name that
// binutils gives to the members of import libraries. Any other record is an
// object of the toolchain's runtime (its formatting wrappers, say) linked in
// place of a system export. Records keep at most 14 characters of a name.
Problems foreign_object_problems(const pe::Image& image)
{
    std::set<std::string> own = {"fake"};
    std::istringstream list(LANVO_IMAGE_SOURCES);
    // Source names are cut to 14 characters like the records, or a longer one would never match:
    // hosted_strings.cpp would be kept as hosted_strings. Sources that share their first 14
    // characters count as one.
    for (std::string name; std::getline(list, name, ',');)
        own.insert(name.substr(0, 14));
    return guarded([&] {
        Problems problems;
        for (const pe::Symbol& s : pe::symbols(image))
            if (s.storage_class == pe::sym_class_file && !own.count(s.name.substr(0, 14)))
                problems.push_back("linked from the object of " + s.name);
        return problems;
    });
}

// Reads little-endian by starting at the highest byte, at + 7, and shifting it up as the lower
// ones follow: 01 02 and six zero bytes give 0x0201.
uint64_t get64(const std::vector<uint8_t>& bytes, size_t at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes.at(at + size_t(i));
    return value;
}

// The image has its own start-up routine, which runs no constructor list: a
// static constructor would silently never run. The linker's list holds a -1,
// the constructors, then a 0.
Problems constructor_problems(const pe::Image& image)
{
    return guarded([&]() -> Problems {
        std::vector<pe::Symbol> table = pe::symbols(image);
        std::optional<uint32_t> list = pe::symbol_rva(image, table, "__CTOR_LIST__");
        if (!list)
            return {"the symbol table has no __CTOR_LIST__"};
        // The 16 bytes are the -1 and the entry after it, which is all this check reads.
        size_t at = image.offset_of(*list, 16);
        if (get64(image.bytes, at) != ~uint64_t(0))
            return {"__CTOR_LIST__ does not begin with -1"};
        // A zero here ends the list at once, as wanted. Anything else is an absolute address, and
        // taking off the base gives its RVA: with a base of 0x140000000, 0x140001010 is reported
        // as 0x1010.
        if (uint64_t first = get64(image.bytes, at + 8))
            return {"static constructor at " + hex(uint32_t(first - image.image_base))};
        return {};
    });
}

// Filters by type alone and leaves block and language to the callers. The named test comes first
// because the number only counts for a type that has no name.
std::vector<pe::Resource> string_resources(const pe::Image& image)
{
    std::vector<pe::Resource> blocks;
    for (const pe::Resource& r : pe::resources(image))
        if (!r.type.named && r.type.id == pe::rt_string)
            blocks.push_back(r);
    return blocks;
}

// Compares in both directions: the loop reports blocks and languages that should not be there, and
// the pass after it the listed languages that were not found.
Problems string_block_problems(const pe::Image& image)
{
    return guarded([&] {
        Problems problems;
        std::set<uint32_t> found;
        for (const pe::Resource& r : string_resources(image)) {
            if (r.name.named || r.name.id != message_block) {
                problems.push_back("string block " + describe(r.name) + " in language " +
                                   describe(r.language));
                // Skipping the rest keeps a foreign block out of found, where it would hide that
                // its language lacks block 7.
                continue;
            }
            // Only a listed language reaches the insert, whose second member is false when that
            // language was met before.
            if (r.language.named || !string_languages.count(r.language.id))
                problems.push_back("string block 7 in the unlisted language " +
                                   (r.language.named ? describe(r.language) : hex(r.language.id)));
            else if (!found.insert(r.language.id).second)
                problems.push_back("string block 7 twice in language " + hex(r.language.id));
        }
        for (uint32_t lang : string_languages)
            if (!found.count(lang))
                problems.push_back("no string block 7 in language " + hex(lang));
        return problems;
    });
}

// Decodes block 7 into its 16 strings, keyed by language. If a language occurs twice the later
// block wins here; string_block_problems reports the duplicate.
std::map<uint32_t, std::array<std::u16string, 16>> message_blocks(const pe::Image& image)
{
    std::map<uint32_t, std::array<std::u16string, 16>> blocks;
    for (const pe::Resource& r : string_resources(image))
        if (!r.name.named && r.name.id == message_block && !r.language.named)
            blocks[r.language.id] = pe::string_block(image, r);
    return blocks;
}

Problems message_problems(const pe::Image& image)
{
    return guarded([&] {
        Problems problems;
        auto blocks = message_blocks(image);
        // Visits only the languages that are present; string_block_problems reports the absent
        // ones.
        for (const auto& [lang, strings] : blocks) {
            for (uint32_t i = 0; i < strings.size(); ++i) {
                uint32_t id = block_first_id + i;
                // Indexes 5, 7 and 8 (ids 101, 103 and 104) must hold text and the other thirteen
                // must be empty.
                bool wanted = message_ids.count(id) != 0;
                if (wanted && strings[i].empty())
                    problems.push_back("language " + hex(lang) + " lacks string " +
                                       std::to_string(id));
                if (!wanted && !strings[i].empty())
                    problems.push_back("language " + hex(lang) + " has the extra string " +
                                       std::to_string(id));
            }
        }
        // Only this language has its wording pinned, and only for string 103. The end() test has
        // to come first because the comparison dereferences the iterator.
        auto en_us = blocks.find(0x0409);
        if (en_us == blocks.end()) {
            problems.push_back("no string block in language 0x409");
        } else if (en_us->second[103 - block_first_id] != launch_failed_en) {
            problems.push_back("string 103 of language 0x409 reads \"" +
                               pe::utf8(en_us->second[103 - block_first_id]) + "\"");
        }
        // Compares all 16 slots, empty ones included. If either block is absent there is nothing
        // to compare, and string_block_problems reports the missing language.
        auto en = blocks.find(0x0009);
        if (en != blocks.end() && en_us != blocks.end())
            for (uint32_t i = 0; i < en->second.size(); ++i)
                if (en->second[i] != en_us->second[i])
                    problems.push_back("string " + std::to_string(block_first_id + i) +
                                       " differs between the English blocks 0x9 and 0x409");
        return problems;
    });
}

// Both builds compile the one resource script, each with its own compiler;
// they must agree on every string of every language.
Problems hosted_table_problems(const pe::Image& image)
{
    return guarded([&] {
        Problems problems;
        auto blocks = message_blocks(image);
        // Collects the pairs of language and id that the hosted table has, for the reverse
        // comparison in the second loop.
        std::set<std::pair<uint32_t, uint32_t>> hosted;
        for (const HostedString& h : hosted_strings()) {
            hosted.insert({h.lang, h.id});
            std::string where = "string " + std::to_string(h.id) + " of language " + hex(h.lang);
            auto block = blocks.find(h.lang);
            // The range and end() tests guard the next branch, which indexes the 16 strings and
            // dereferences block. Ids 96 to 111 pass; 112 would be index 16, one past the last.
            if (h.id < block_first_id || h.id >= block_first_id + 16 || block == blocks.end())
                problems.push_back(where + " is in the hosted table only");
            else if (block->second[h.id - block_first_id] != h.text)
                problems.push_back(where + " differs: the image has \"" +
                                   pe::utf8(block->second[h.id - block_first_id]) +
                                   "\", the hosted table \"" + pe::utf8(h.text) + "\"");
        }
        // A block has 16 slots whether used or not, so an empty one is not taken for a string that
        // the hosted table lacks.
        for (const auto& [lang, strings] : blocks)
            for (uint32_t i = 0; i < strings.size(); ++i)
                if (!strings[i].empty() && !hosted.count({lang, block_first_id + i}))
                    problems.push_back("string " + std::to_string(block_first_id + i) +
                                       " of language " + hex(lang) + " is in the image only");
        return problems;
    });
}

// The file offset of string `index` of a block: past the counts and units of
// the strings before it.
size_t string_offset(const pe::Image& image, const pe::Resource& block, size_t index)
{
    // Each string is a 16-bit little-endian count followed by that many UTF-16 units. An empty
    // string takes 2 bytes and one of 5 units takes 12, so after lengths 0, 0 and 5 the string at
    // index 3 starts at data_offset + 16. The result points at the count; the text begins 2 bytes
    // later.
    size_t at = block.data_offset;
    for (size_t i = 0; i < index; ++i)
        at += 2 + 2 * size_t(image.bytes[at] | image.bytes[at + 1] << 8);
    return at;
}

// Finds block 7 in the given language. With nullopt an alteration changes nothing, and
// ChecksNoticeAnAlteredImage then stops at its own assertion.
std::optional<pe::Resource> block_in(const pe::Image& image, uint32_t lang)
{
    for (const pe::Resource& r : string_resources(image))
        if (!r.language.named && r.language.id == lang && r.name.id == message_block)
            return r;
    return std::nullopt;
}

// Little-endian, as PE stores its fields: 0x0c07 is written as 07 0c. at() throws rather than
// write past the end.
void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value)
{
    bytes.at(at) = uint8_t(value);
    bytes.at(at + 1) = uint8_t(value >> 8);
}

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    put16(bytes, at, uint16_t(value));
    put16(bytes, at + 2, uint16_t(value >> 16));
}

// Loads the image once for the suite and shares it read-only among the tests. SetUpTestSuite fills
// image_ or, on a pe::Error, error_; SetUp then decides before each test whether it can run, so
// the test bodies use image() without checking it.
class LanvoExe : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        try {
            image_ = new pe::Image(pe::load(LANVO_WINDOWS_EXE));
        } catch (const pe::Error& e) {
            // Kept for SetUp, which first has to tell a file that is not there, a skip, from one
            // that cannot be parsed, a failure.
            error_ = e.what();
        }
    }
    static void TearDownTestSuite()
    {
        // After a failed load this deletes a null pointer, which does nothing.
        delete image_;
        image_ = nullptr;
    }
    void SetUp() override
    {
        // A hosted-only checkout has no image to inspect; tools/test.sh
        // builds the windows preset first, so there the image is always
        // checked.
        if (!std::filesystem::exists(LANVO_WINDOWS_EXE))
            GTEST_SKIP() << LANVO_WINDOWS_EXE
                         << " is not built (cmake --preset windows && cmake --build --preset"
                            " windows builds it)";
        // The file exists at this point, so a null image_ means that loading it failed. A fatal
        // failure in SetUp keeps the test body from running.
        ASSERT_NE(image_, nullptr)
            << LANVO_WINDOWS_EXE << ": " << error_
            << "\n  (build it first: cmake --preset windows && cmake --build --preset windows,"
               " or point LANVO_WINDOWS_EXE at it)";
    }
    // Valid only once SetUp has passed, as it dereferences without a test.
    const pe::Image& image() const { return *image_; }

    // Static because gtest builds a new fixture object for each test, while the image has to last
    // for the whole suite.
    static pe::Image *image_;
    static std::string error_;
};

pe::Image *LanvoExe::image_ = nullptr;
std::string LanvoExe::error_;

TEST_F(LanvoExe, IsAnAmd64Image)
{
    // The machine field names the processor and the magic the PE32+ header layout; the 8-byte list
    // entries that constructor_problems reads belong to such a 64-bit image.
    EXPECT_EQ(image().machine, pe::machine_amd64);
    EXPECT_EQ(image().magic, pe::magic_pe32_plus);
}

TEST_F(LanvoExe, ImportsExactlyTheFiveSystemLibraries)
{
    EXPECT_TRUE(none(import_problems(image())));
}

TEST_F(LanvoExe, ImportsOnlyVsnprintfFromNtdll)
{
    EXPECT_TRUE(none(ntdll_import_problems(image())));
}

TEST_F(LanvoExe, IsLinkedOnlyFromItsOwnSourcesAndImportLibraries)
{
    EXPECT_TRUE(none(foreign_object_problems(image())));
}

TEST_F(LanvoExe, IsAConsoleImage)
{
    EXPECT_TRUE(none(subsystem_problems(image())));
}

TEST_F(LanvoExe, EntersAtWmainCRTStartup)
{
    EXPECT_TRUE(none(entry_point_problems(image())));
}

TEST_F(LanvoExe, HasNoStaticConstructors)
{
    EXPECT_TRUE(none(constructor_problems(image())));
}

TEST_F(LanvoExe, HoldsStringBlock7InExactlyTheListedLanguages)
{
    EXPECT_TRUE(none(string_block_problems(image())));
}

TEST_F(LanvoExe, EveryLanguageHoldsTheThreeMessages)
{
    EXPECT_TRUE(none(message_problems(image())));
}

TEST_F(LanvoExe, AgreesWithTheHostedBuildsStringTable)
{
    EXPECT_TRUE(none(hosted_table_problems(image())));
}

// The checks themselves: each must notice when the image is altered in the
// one respect it looks at.
struct Alteration {
    const char *what;
    // Takes offsets from the parsed image and writes to the byte copy, so the shared image stays
    // as loaded.
    std::function<void(const pe::Image&, std::vector<uint8_t>&)> apply;
    // The check that must report a problem in the altered copy; the other checks are not run on
    // it.
    std::function<Problems(const pe::Image&)> check;
};

// Patches a copy of the image's bytes for each entry, parses it again and expects the paired check
// to complain. This shows that the tests above pass because the image is right and not because a
// check is blind.
TEST_F(LanvoExe, ChecksNoticeAnAlteredImage)
{
    const std::vector<Alteration> alterations = {
        {"GUI subsystem",
         [](const pe::Image& im, std::vector<uint8_t>& b) {
             put16(b, im.subsystem_field, pe::subsystem_windows_gui);
         },
         subsystem_problems},
        {"entry point moved",
         [](const pe::Image& im, std::vector<uint8_t>& b) {
             // Moves the header field while the wmainCRTStartup symbol stays put, so the two no
             // longer agree.
             put32(b, im.entry_point_field, im.entry_point_rva + 0x10);
         },
         entry_point_problems},
        {"a static constructor listed",
         [](const pe::Image& im, std::vector<uint8_t>& b) {
             // Fills the slot after the -1, which is 0 in an image that passes. Writing the low 32
             // bits is enough to make it nonzero, and since the check cuts its difference to 32
             // bits too, it still reports the entry point's RVA.
             if (auto list = pe::symbol_rva(im, pe::symbols(im), "__CTOR_LIST__"))
                 put32(b, im.offset_of(*list, 16) + 8,
                       uint32_t(im.image_base + im.entry_point_rva));
         },
         constructor_problems},
        {"user32 renamed",
         [](const pe::Image& im, std::vector<uint8_t>& b) {
             // The name then lowers to gser32.dll, which import_problems reports twice: as a DLL
             // outside the list and as nothing imported from user32.dll.
             for (const pe::Import& imp : pe::imports(im))
                 if (lower(imp.dll) == "user32.dll")
                     b.at(imp.dll_name_offset) = 'G';
         },
         import_problems},
        {"ntdll's _vsnprintf renamed",
         [](const pe::Image& im, std::vector<uint8_t>& b) {
             // The names and their offsets run in parallel. Changing the second character gives
             // _wsnprintf, of the same length, so nothing else in the image moves.
             for (const pe::Import& imp : pe::imports(im))
                 for (size_t i = 0; i < imp.functions.size(); ++i)
                     if (imp.functions[i] == "_vsnprintf")
                         b.at(imp.function_name_offsets[i] + 1) = 'w';
         },
         ntdll_import_problems},
        {"German block relabelled Austrian German",
         [](const pe::Image& im, std::vector<uint8_t>& b) {
             // Changes the language id in the resource directory and leaves the strings alone.
             // Language 0x7 is then missing and 0xc07 is unlisted, which tries both directions of
             // string_block_problems.
             if (auto r = block_in(im, 0x0007))
                 put16(b, r->language_entry_offset, 0x0c07);
         },
         string_block_problems},
        {"English launch failure text changed",
         [](const pe::Image& im, std::vector<uint8_t>& b) {
             // The + 2 steps over the count to the low byte of the first unit, where flipping 0x20
             // turns 'A' (0x41) into 'a' (0x61).
             if (auto r = block_in(im, 0x0409))
                 b.at(string_offset(im, *r, 103 - block_first_id) + 2) ^= 0x20;
         },
         message_problems},
        {"Czech usage text emptied",
         [](const pe::Image& im, std::vector<uint8_t>& b) {
             // Zeroes the count but leaves the units behind it, so the old text is then read as
             // the strings that follow. Whether that decodes or raises a pe::Error,
             // message_problems has something to report.
             if (auto r = block_in(im, 0x0005))
                 put16(b, string_offset(im, *r, 101 - block_first_id), 0);
         },
         message_problems},
        {"a Japanese usage text character changed",
         [](const pe::Image& im, std::vector<uint8_t>& b) {
             // The + 4 skips the count and the first unit, to the low byte of the second.
             // message_problems pins no Japanese wording, so it takes the comparison with the
             // hosted table to see this.
             if (auto r = block_in(im, 0x0011))
                 b.at(string_offset(im, *r, 101 - block_first_id) + 4) ^= 0x01;
         },
         hosted_table_problems},
    };
    for (const Alteration& a : alterations) {
        // A fresh copy each time, so that one alteration cannot set off the check meant for
        // another.
        std::vector<uint8_t> bytes = image().bytes;
        a.apply(image(), bytes);
        // An apply that does not find its symbol, import or block leaves the bytes as they were,
        // and the check's silence would then be blamed on the check.
        ASSERT_TRUE(bytes != image().bytes) << a.what << ": the alteration found nothing to alter";
        Problems problems;
        // pe::parse runs before the check and outside its guarded(), so its errors are caught
        // here. A parser that refuses the altered bytes counts as having noticed.
        try {
            problems = a.check(pe::parse(bytes));
        } catch (const pe::Error& e) {
            problems = {e.what()};
        }
        EXPECT_FALSE(problems.empty()) << a.what << " went unnoticed";
    }
}

}  // namespace
