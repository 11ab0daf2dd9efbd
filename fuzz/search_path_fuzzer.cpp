// The executable search over fuzzed PATH, PATHEXT and names, in a scratch
// tree of files whose names have dots, spaces, a semicolon, mixed case and
// lengths near the 260-character limit.
//
// Input: byte 0 chooses which variables are set and the working directory;
// then, separated by NUL bytes, the host PATH value (':'-separated, as a
// user sets it; the platform turns it into a DOS list), the PATHEXT value
// and the name, all as host bytes.
//
// search_path is compared with a search written from its rules (the current
// directory, then the PATH entries, each with the exact name when it has a
// dot and then the suffixes after a wildcard probe), with the same choices
// for what does not fit the 260-character buffers. Whatever it finds must
// exist, be a full path and end in the stem and one suffix.

#include "fuzz_support.h"

#include <optional>

#include "lanvo.h"

using fz::wstr;

namespace {

std::string tree_root;
FILE *debug_sink;

std::optional<wstr> variable(const char16_t *name)
{
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (!size)
        return std::nullopt;
    std::vector<WCHAR> buf(size + 1);
    DWORD len = GetEnvironmentVariableW(name, buf.data(), size);
    if (!len && GetLastError() != ERROR_SUCCESS)
        return std::nullopt;
    return wstr(buf.data());
}

std::optional<wstr> full_path(const wstr& name)
{
    DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (!size)
        return std::nullopt;
    std::vector<WCHAR> buf(size + 1);
    DWORD len = GetFullPathNameW(name.c_str(), size, buf.data(), nullptr);
    if (!len || len >= size)
        return std::nullopt;
    return wstr(buf.data());
}

bool exists(const wstr& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool probe(const wstr& pattern)
{
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FindClose(h);
    return true;
}

// Entries of a DOS list: a quotation mark toggles, a semicolon outside
// quotation marks ends the entry.
std::vector<wstr> list_entries(const wstr& list)
{
    std::vector<wstr> out(1);
    bool quoted = false;
    for (char16_t c : list) {
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

std::vector<wstr> suffixes(const wstr& list)
{
    std::vector<wstr> out(1);
    for (char16_t c : list) {
        if (c == ';')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

const size_t name_room = 260;

std::optional<wstr> search_by_the_rules(const wstr& name)
{
    std::vector<wstr> entries;
    wstr stem;
    bool has_dot;
    if (name.find_first_of(u"/\\:") != wstr::npos) {
        auto full = full_path(name);
        if (!full || full->size() >= 8192)
            return std::nullopt;
        size_t slash = full->rfind(u'\\');
        if (slash == wstr::npos || full->size() - slash - 1 >= name_room)
            return std::nullopt;
        stem = full->substr(slash + 1);
        has_dot = stem.find(u'.') != wstr::npos;
        // A list of one entry, which a semicolon splits like any other.
        entries = list_entries(full->substr(0, slash + 1));
    } else {
        auto path = variable(u"PATH");
        entries.push_back(u".");
        if (path && !path->empty() && path->size() < 8190)
            for (auto& e : list_entries(*path))
                entries.push_back(e);
        if (name.size() >= name_room)
            return std::nullopt;
        stem = name;
        has_dot = name.find(u'.') != wstr::npos;
    }
    auto pathext = variable(u"PATHEXT");
    wstr exts = pathext && !pathext->empty() && pathext->size() < 8192
                    ? *pathext
                    : wstr(u".bat;.com;.cmd;.exe");

    for (wstr entry : entries) {
        if (entry.size() >= name_room)
            continue;
        if (!entry.empty() && entry.back() == '"')
            entry.pop_back();
        if (!entry.empty() && entry[0] == '"')
            entry.erase(0, 1);
        if (entry.empty())
            continue;
        auto dir = full_path(entry);
        if (!dir || dir->size() >= name_room)
            continue;
        if (dir->back() != '\\')
            *dir += u'\\';
        if (dir->size() >= name_room)
            continue;
        wstr candidate = *dir + stem;
        if (candidate.size() >= name_room)
            continue;
        if (has_dot && exists(candidate))
            return candidate;
        if (candidate.size() + 2 >= name_room || !probe(candidate + u".*"))
            continue;
        for (auto& ext : suffixes(exts)) {
            wstr c = candidate + ext;
            if (c.size() >= name_room)
                continue;
            if (exists(c))
                return c;
        }
    }
    return std::nullopt;
}

void check(const wstr& name)
{
    WCHAR *found = nullptr;
    BOOL ok = search_path(name.c_str(), &found);
    auto want = search_by_the_rules(name);
    FZ_CHECK(ok == (want ? TRUE : FALSE), "search for %s: %s, the rules: %s",
             fz::show(name).c_str(), ok ? fz::show(found).c_str() : "nothing",
             want ? fz::show(*want).c_str() : "nothing");
    if (!ok)
        return;
    wstr got = found;
    free(found);
    FZ_CHECK(got == *want, "search for %s gave %s, the rules %s", fz::show(name).c_str(),
             fz::show(got).c_str(), fz::show(*want).c_str());
    // Only existence is asked for: with an empty stem and an empty or "."
    // suffix the directory itself is found, as any directory of a
    // candidate's name would be.
    FZ_CHECK(got.size() < name_room && fz::ieq(got.substr(0, 3), u"Z:\\") && exists(got), "%s",
             fz::show(got).c_str());
}

}  // namespace

extern "C" FILE *__cdecl __acrt_iob_func(unsigned index)
{
    switch (index) {
    case 0: return stdin;
    case 1: return stdout;
    case 2: return debug_sink;
    default: return nullptr;
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static fz::Tree tree;
    tree.dir("bin");
    tree.dir("b c");
    tree.dir("q;x");
    tree.dir("d.dir");
    tree.dir("UP");
    tree.dir("bin/Sub.exe");
    tree.file("prog.exe");
    tree.file("prog.bat");
    tree.file("bin/tool");
    tree.file("bin/tool.cmd");
    tree.file("bin/x.y.z");
    tree.file("bin/x.y.z.exe");
    tree.file("b c/run.com");
    tree.file("q;x/semi.exe");
    tree.file("d.dir/inner.exe");
    tree.file("UP/Mixed.EXE");
    tree.file("UP/noext");
    std::string longdir(200, 'L');
    tree.dir(longdir);
    tree.file(longdir + "/" + std::string(50, 'f') + ".exe");
    tree.file(longdir + "/" + std::string(52, 'g') + ".exe");
    tree_root = tree.root();
    fz::set_variable("VELKDEBUG", "+lanvo");
    debug_sink = fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 20000)
        return -1;
    uint8_t control = data[0];
    auto fields = fz::split_fields(data + 1, size - 1);
    fields.resize(3);
    if (control & 1)
        fz::set_variable("PATH", nullptr);
    else
        fz::set_variable("PATH", fields[0].c_str());
    if (control & 2)
        fz::set_variable("PATHEXT", nullptr);
    else
        fz::set_variable("PATHEXT", fields[1].c_str());
    static const char *const dirs[] = {"", "/bin", "/UP", "/b c"};
    fz::enter(tree_root + dirs[(control >> 2) & 3]);
    check(fz::wide_from_bytes(fields[2]));
    fz::leave();
    return 0;
}
