// What the fuzz targets share: turning fuzz bytes into wide text and argument
// vectors, a scratch tree of files on the host, quiet standard streams, and
// a check that stops the run with a message when an invariant breaks.
#pragma once

#include <windows.h>
#include <hosted/text.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fz {

using wstr = std::u16string;

// The fuzzer's own working directory, for a target that runs each input in
// a scratch tree: libFuzzer writes the crashing input relative to it.
inline int home_directory = -1;

inline void enter(const std::string& dir)
{
    if (home_directory < 0)
        home_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (chdir(dir.c_str()) != 0)
        abort();
}

inline void leave()
{
    if (home_directory >= 0 && fchdir(home_directory) != 0)
        abort();
}

// An invariant that does not hold is a finding: report it and abort, so
// that libFuzzer keeps the input.
#define FZ_CHECK(cond, ...)                                                                        \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);          \
            fprintf(stderr, __VA_ARGS__);                                                          \
            fprintf(stderr, "\n");                                                                 \
            fz::leave();                                                                           \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

inline std::string narrow(const wstr& s)
{
    char *b = host_bytes_from_wide(s.c_str(), (int)s.size());
    std::string out = b ? b : "(out of memory)";
    free(b);
    return out;
}

// Printable, for reports: every unit outside ASCII as \uXXXX.
inline std::string show(const wstr& s)
{
    std::string out;
    char buf[8];
    for (char16_t c : s) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += (char)c;
        } else {
            snprintf(buf, sizeof buf, "\\u%04x", (unsigned)c);
            out += buf;
        }
    }
    return out;
}

inline std::string show(const char16_t *s)
{
    return s ? show(wstr(s)) : "(null)";
}

// Host bytes to UTF-16 by the platform's byte rule (bytes that are not
// UTF-8 become U+DC80..U+DCFF), exactly as lanvo receives its arguments.
inline wstr wide_from_bytes(const std::string& bytes)
{
    WCHAR *w = host_wide_from_bytes(bytes.data(), (int)bytes.size());
    wstr out = w ? w : u"";
    free(w);
    return out;
}

// Each byte is one code unit: dense control over quotes, backslashes and
// blanks; 0 never occurs inside a string.
inline wstr units_from_bytes(const uint8_t *data, size_t size)
{
    wstr out;
    for (size_t i = 0; i < size; ++i)
        if (data[i])
            out += (char16_t)data[i];
    return out;
}

// Pairs of bytes are units (little endian); a zero unit is dropped.
inline wstr units_from_pairs(const uint8_t *data, size_t size)
{
    wstr out;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t c = (char16_t)(data[i] | data[i + 1] << 8);
        if (c)
            out += c;
    }
    return out;
}

// Splits at every NUL byte; the last field runs to the end.
inline std::vector<std::string> split_fields(const uint8_t *data, size_t size)
{
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            out.emplace_back();
        else
            out.back() += (char)data[i];
    }
    return out;
}

inline bool ieq(const wstr& a, const wstr& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (host_towupper(a[i]) != host_towupper(b[i]))
            return false;
    return true;
}

// A scratch folder under the temporary directory that lives as long as the
// fuzzer; made once, at start-up.
class Tree {
  public:
    Tree()
    {
        const char *tmp = getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/lanvo-fuzz-XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()))
            abort();
        root_ = buf.data();
    }
    ~Tree()
    {
        nftw(
            root_.c_str(),
            [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    const std::string& root() const { return root_; }
    std::string at(const std::string& rel) const { return root_ + "/" + rel; }
    void dir(const std::string& rel) const { ::mkdir(at(rel).c_str(), 0755); }
    void file(const std::string& rel, const std::string& content = "x", int mode = 0644) const
    {
        int fd = open(at(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0)
            return;
        ssize_t ignored = write(fd, content.data(), content.size());
        (void)ignored;
        fchmod(fd, mode);
        close(fd);
    }
    void script(const std::string& rel) const { file(rel, "#!/bin/sh\nexit 0\n", 0755); }

  private:
    std::string root_;
};

// setenv keeps every value it was ever given, which a fuzzer gives
// millions of; putenv takes a string of ours, so one string per variable is
// all that stays. value null: the variable is removed.
inline void set_variable(const char *name, const char *value)
{
    // Never destroyed: the environment points into these strings until the
    // process has ended.
    static auto& current = *new std::vector<std::pair<std::string, std::string *>>;
    std::string *entry = nullptr;
    if (value) {
        entry = new std::string(std::string(name) + "=" + value);
        putenv(const_cast<char *>(entry->c_str()));
    } else {
        unsetenv(name);
    }
    for (auto& [n, s] : current)
        if (n == name) {
            delete s;
            s = entry;
            return;
        }
    current.emplace_back(name, entry);
}

// Standard output to /dev/null: the launcher's usage text would otherwise
// flood the fuzzer's terminal. libFuzzer itself reports on standard error.
inline void quiet_stdout()
{
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
}

}  // namespace fz
