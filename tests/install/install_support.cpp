/*
 * Installs the build into a prefix and supplies the two maps a test compares: the modes found on
 * disk and the modes expected there. Both use paths relative to the root, with a slash after
 * directories, so a plain map comparison shows missing, extra and wrongly moded entries.
 */
#include "install_support.h"

#include <sys/stat.h>

#include <filesystem>

lt::RunResult install_into(const std::string& prefix)
{
    lt::RunOptions o;
    // CMake puts an inherited DESTDIR before the prefix, which would send the files elsewhere.
    o.env["DESTDIR"] = std::nullopt;
    o.timeout_seconds = 120;
    // The one component that every rule is in: its manifest is not the
    // install_manifest.txt of the user's own install.
    return lt::run({LANVO_CMAKE, "--install", LANVO_BUILD_DIR, "--component", "Unspecified",
                    "--prefix", prefix},
                   o);
}

std::map<std::string, unsigned> tree_modes(const std::string& root)
{
    std::map<std::string, unsigned> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st;
        // lstat records a symbolic link itself, not its target.
        if (lstat(entry.path().c_str(), &st) != 0)
            continue;
        std::string rel = std::filesystem::relative(entry.path(), root).string();
        if (S_ISDIR(st.st_mode))
            rel += "/";
        // The mask keeps the setuid, setgid and sticky bits, so a stray one shows as a difference.
        out[rel] = st.st_mode & 07777;
    }
    return out;
}

std::map<std::string, unsigned> expected_tree(const std::string& usr)
{
    std::map<std::string, unsigned> files = {
        {usr + "bin/lanvo", 0755},
        {usr + "share/man/man1/lanvo.1.gz", 0644},
        {usr + "share/doc/lanvo/copyright", 0644},
        {usr + "share/bash-completion/completions/lanvo", 0644},
        {usr + "share/fish/vendor_completions.d/lanvo.fish", 0644},
    };
    if (usr == "usr/") {
        files[usr + "share/zsh/vendor-completions/_lanvo"] = 0644;
        files[usr + "share/doc/lanvo/changelog.Debian.gz"] = 0644;
        files[usr + "share/lintian/overrides/lanvo"] = 0644;
    } else {
        files[usr + "share/zsh/site-functions/_lanvo"] = 0644;
    }
    if (*LANVO_CONSOLE_HELPER)
        files[usr + "libexec/lanvo/" LANVO_CONSOLE_HELPER] = 0755;
    std::map<std::string, unsigned> tree = files;
    // Adds each file's parents, innermost first: "usr/bin/lanvo" gives "usr/bin/", then "usr/".
    for (const auto& [path, mode] : files)
        for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1))
            tree[path.substr(0, slash + 1)] = 0755;
    return tree;
}
