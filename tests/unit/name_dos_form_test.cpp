// Host paths in their DOS form, component by component: whole paths of
// ASCII take a shorter way than the others, and must come out as each of
// their components does on its own, wherever a carried character, a "."
// or "..", or a byte beyond ASCII stands.

#include <windows.h>
#include <hosted/name.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run.h"

namespace {

// The DOS form of each component on its own, joined by backslashes.
std::u16string by_component(const std::string& path)
{
    std::u16string out;
    size_t i = 0;
    for (;;) {
        size_t end = path.find('/', i);
        std::string part = path.substr(i, end == std::string::npos ? std::string::npos : end - i);
        std::vector<WCHAR> units(part.size() + 1);
        size_t n = host_dos_name(part.data(), part.size(), units.data());
        out.append(units.data(), n);
        if (end == std::string::npos)
            return out;
        out += u'\\';
        i = end + 1;
    }
}

std::u16string whole(const std::string& path)
{
    WCHAR *w = host_dos_names_of_path(path.data(), path.size());
    std::u16string out = w ? w : u"<null>";
    free(w);
    return out;
}

TEST(DosForm, AWholePathIsEachOfItsComponents)
{
    const std::string paths[] = {
        "",
        "/",
        "/usr/local/bin",
        "rel/x",
        "/trailing/",
        "//double//",
        "/./../.../..../x./y /z",
        ". /.. /. . /a.",
        "/a*b?c:d<e>f|g\"h\\i",
        "/ctl\x01x\x1fy",
        "/caf\xc3\xa9/x.",
        "/abc/caf\xc3\xa9.",
        "/abc/d.e/\xef\x80\xae",
        "/\xff/ascii.",
        "/ok/\xe2\x82\xac /",
    };
    for (const auto& p : paths)
        EXPECT_EQ(lt::printable(whole(p)), lt::printable(by_component(p))) << p;
}

TEST(DosForm, CarriedCharactersAndDotNames)
{
    struct {
        const char *host;
        std::u16string dos;
    } rows[] = {
        {"/usr/bin", u"\\usr\\bin"},
        {"/./..", u"\\.\\.."},
        {"/.../x.", u"\\..\uf02e\\x\uf02e"},
        {"/a b /c ", u"\\a b\uf020\\c\uf020"},
        {"/a:b", u"\\a\uf03ab"},
        {"/q\"", u"\\q\uf022"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(lt::printable(whole(r.host)), lt::printable(r.dos)) << r.host;
}

}  // namespace
