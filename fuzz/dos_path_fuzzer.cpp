// DOS paths on the host: full-path folding (GetFullPathNameW) and the DOS to
// host mapping (host_path_from_dos) over arbitrary names, run from a scratch
// tree whose folders differ from what is typed only in case.
//
// Input: byte 0 bit 0 says whether the rest is host bytes (by the byte rule)
// or byte pairs as UTF-16 units (lone surrogates included); bits 1-2 choose
// the working directory.
//
// A full path is a root followed by components, none of them "." or "..";
// folding it again changes nothing; a buffer that is too small is left
// alone past its size. The host path exists exactly for full paths on Z:,
// and its components are those of the DOS path, case and carried characters
// aside.
//
// The same bytes, cut at the first NUL into two host names (any '/' taken
// out), and a table of hostile names: each name's DOS form holds no
// character that a DOS name cannot hold and ends in no dot or space, it maps
// back to the very same host name, and two different names never share a
// DOS form.

#include "fuzz_support.h"

#include <hosted/name.h>
#include <hosted/path.h>

#include <algorithm>
#include <optional>

using fz::wstr;

namespace {

std::string tree_root;

std::optional<wstr> full_path(const wstr& name, DWORD *error)
{
    std::vector<WCHAR> buf(40000, 0xaaaa);
    SetLastError(0);
    DWORD len = GetFullPathNameW(name.c_str(), (DWORD)buf.size(), buf.data(), nullptr);
    *error = GetLastError();
    if (!len)
        return std::nullopt;
    FZ_CHECK(len < buf.size() && buf[len] == 0, "length %u", len);
    wstr r(buf.data());
    FZ_CHECK(r.size() == len, "length %u for %zu units", len, r.size());

    // Too small by one unit, and far too small: the size needed, and
    // nothing written at or past the size given.
    for (DWORD size : {len, len / 2, 1u}) {
        std::vector<WCHAR> small(size + 8, 0xaaaa);
        DWORD need = GetFullPathNameW(name.c_str(), size, small.data(), nullptr);
        FZ_CHECK(need == len + 1, "size %u: %u, want %u", size, need, len + 1);
        for (size_t i = size; i < small.size(); ++i)
            FZ_CHECK(small[i] == 0xaaaa, "size %u: unit %zu written", size, i);
    }
    return r;
}

std::vector<wstr> components(const wstr& s, char16_t sep)
{
    std::vector<wstr> out(1);
    for (char16_t c : s) {
        if (c == sep)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

wstr dos_name(const std::string& host)
{
    std::vector<WCHAR> buf(host.size() + 1);
    size_t n = host_dos_name(host.data(), host.size(), buf.data());
    FZ_CHECK(n <= host.size(), "%zu units for %zu bytes", n, host.size());
    return wstr(buf.data(), n);
}

std::string host_name(const wstr& dos)
{
    std::vector<char> buf(3 * dos.size() + 1);
    int n = host_name_of_dos(dos.data(), dos.size(), buf.data(), buf.size());
    FZ_CHECK(n >= 0, "%s does not fit", fz::show(dos).c_str());
    return std::string(buf.data(), (size_t)n);
}

bool dos_cannot_hold(char16_t c)
{
    return (c >= 1 && c < 0x20) || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
           c == '"' || c == '<' || c == '>' || c == '|';
}

void check_round_trip(const std::string& name)
{
    wstr d = dos_name(name);
    if (name == "." || name == "..") {
        FZ_CHECK(d == fz::wide_from_bytes(name), "%s", name.c_str());
        return;
    }
    for (char16_t c : d)
        FZ_CHECK(!dos_cannot_hold(c), "%s holds U+%04X", fz::show(d).c_str(), (unsigned)c);
    FZ_CHECK(d.empty() || (d.back() != '.' && d.back() != ' '), "%s ends in a dot or space",
             fz::show(d).c_str());
    FZ_CHECK(host_name(d) == name, "%s -> %s -> another name",
             fz::show(fz::wide_from_bytes(name)).c_str(), fz::show(d).c_str());
}

void check_names(const std::string& a, const std::string& b)
{
    check_round_trip(a);
    check_round_trip(b);
    FZ_CHECK(a == b || dos_name(a) != dos_name(b), "two names share %s",
             fz::show(dos_name(a)).c_str());
}

void check(const wstr& name)
{
    DWORD error;
    auto full = full_path(name, &error);
    char *host = nullptr;
    DWORD mapped = host_path_from_dos(name.c_str(), &host);
    if (!full) {
        FZ_CHECK(error != 0, "no full path and no error for %s", fz::show(name).c_str());
        FZ_CHECK(mapped == error && !host, "mapping %s: %u, full path error %u",
                 fz::show(name).c_str(), mapped, error);
        return;
    }
    const wstr& f = *full;

    // The root, then components.
    size_t floor;
    bool unc = false;
    if (f.size() >= 3 && f[1] == ':' && f[2] == '\\') {
        floor = 3;
    } else {
        FZ_CHECK(f.rfind(u"\\\\", 0) == 0, "root of %s", fz::show(f).c_str());
        unc = true;
        floor = 2;
    }
    if (!unc) {
        auto parts = components(f.substr(floor), u'\\');
        for (size_t i = 0; i < parts.size(); ++i) {
            const wstr& p = parts[i];
            FZ_CHECK(p != u"." && p != u"..", "component %zu of %s", i, fz::show(f).c_str());
            FZ_CHECK(!p.empty() || i + 1 == parts.size(), "empty component in %s",
                     fz::show(f).c_str());
        }
    }
    // A UNC root with an empty server or share name is malformed; only
    // drive paths must come back unchanged.
    if (!unc) {
        DWORD again_error;
        auto again = full_path(f, &again_error);
        FZ_CHECK(again && *again == f, "%s folds to %s, then to %s", fz::show(name).c_str(),
                 fz::show(f).c_str(), again ? fz::show(*again).c_str() : "(error)");
    }

    bool on_z = !unc && (f[0] == 'Z' || f[0] == 'z');
    if (!on_z) {
        FZ_CHECK(mapped == ERROR_PATH_NOT_FOUND && !host, "%s mapped: %u", fz::show(f).c_str(),
                 mapped);
        return;
    }
    // Carried dots may spell "." or "..", which no name is.
    bool dot_name = false;
    for (const wstr& c : components(f.substr(3), u'\\')) {
        std::string h = host_name(c);
        dot_name |= h == "." || h == "..";
    }
    if (dot_name) {
        FZ_CHECK(mapped == ERROR_INVALID_NAME && !host, "%s mapped: %u", fz::show(f).c_str(),
                 mapped);
        return;
    }
    FZ_CHECK(mapped == ERROR_SUCCESS && host && host[0] == '/', "%s: mapping %u",
             fz::show(f).c_str(), mapped);
    std::string h = host;
    free(host);

    // Component by component, the same names but for case.
    std::vector<wstr> dos = components(f.substr(3), u'\\');
    if (!dos.empty() && dos.back().empty())
        dos.pop_back();
    std::vector<wstr> mine;
    for (auto& c : components(fz::wide_from_bytes(h.substr(1)), u'/'))
        mine.push_back(c);
    if (!mine.empty() && mine.back().empty())
        mine.pop_back();
    FZ_CHECK(h.find("//") == std::string::npos, "%s", h.c_str());
    FZ_CHECK(mine.size() == dos.size(), "%s has %zu components, %s %zu", h.c_str(), mine.size(),
             fz::show(f).c_str(), dos.size());
    bool plain = true;
    for (char16_t c : f)
        plain &= c < 0xd800 || c > 0xdfff;
    for (size_t i = 0; i < dos.size(); ++i) {
        std::string want = host_name(dos[i]), found = fz::narrow(mine[i]);
        if (plain)
            FZ_CHECK(host_names_equal_nocase(found.data(), found.size(), want.data(), want.size()),
                     "component %zu: %s for %s", i, fz::show(mine[i]).c_str(),
                     fz::show(dos[i]).c_str());
        FZ_CHECK(!mine[i].empty(), "empty component %zu of %s", i, h.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static fz::Tree tree;
    tree.dir("Alpha");
    tree.dir("Alpha/Beta");
    tree.dir("alpha2");
    tree.dir("MiXeD");
    tree.dir("MiXeD/\xc3\x89t\xc3\x89");
    tree.file("MiXeD/\xc3\x89t\xc3\x89/File.TXT");
    tree.file("Alpha/Beta/a b.exe");
    tree.file("odd\xff"
              "byte");
    tree.dir("sp ace");
    tree_root = tree.root();

    const std::string names[] = {
        "a\\b",
        "x\\..\\..\\usr\\bin\\id",
        "c:d",
        "s*t",
        "q?u",
        "dq\"x",
        "e\" INJECTED \"z",
        "lt<gt>",
        "p|q",
        "c\x01t\x1fl",
        "t\tn\nl",
        "prog.",
        "prog",
        "tool ",
        "tool",
        "z. .",
        "a.txt.",
        "b.txt ",
        "pu\xef\x80\xa2x",
        "pu\"x",
        "pv\xef\x81\x9cw",
        "pd\xef\x80\xae",
        "pd.",
        "\xef\x80\x80",
        "\xef\x83\xbf",
        "caf\xe9",
        "\xed\xa0\x80s",
        "\xef\x80",
        ".",
        "..",
        "...",
        " ",
        "\xff",
    };
    for (const auto& a : names)
        for (const auto& b : names)
            check_names(a, b);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return -1;
    wstr name = data[0] & 1 ? fz::units_from_pairs(data + 1, size - 1)
                            : fz::wide_from_bytes(std::string((const char *)data + 1, size - 1));
    size_t nul = name.find(u'\0');
    if (nul != wstr::npos)
        name.resize(nul);
    static const char *const dirs[] = {"", "/Alpha", "/MiXeD/\xc3\x89t\xc3\x89", "/sp ace"};
    fz::enter(tree_root + dirs[(data[0] >> 1) & 3]);
    check(name);
    fz::leave();

    std::string bytes((const char *)data + 1, size - 1), first, second;
    size_t cut = bytes.find('\0');
    first = bytes.substr(0, cut);
    second = cut == std::string::npos ? std::string() : bytes.substr(cut + 1);
    for (std::string *s : {&first, &second}) {
        s->erase(std::remove(s->begin(), s->end(), '/'), s->end());
        s->erase(std::remove(s->begin(), s->end(), '\0'), s->end());
    }
    check_names(first, second);
    return 0;
}
