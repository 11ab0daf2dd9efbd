// The MIME database read from files that are not what they claim: a
// mime.cache, a magic file or a globs2 made of fuzz bytes. Loading it and
// asking it for globs, magic, aliases and parents never reads outside what
// was read or mapped, never loops without end, and every type it gives is a
// string.
//
// Every input is typed in bounded time: run.sh gives this target a time
// limit per input far below what an unbounded rule or parent walk costs
// (a magic value of 64 KB over a range of a million offsets, a loop of
// thousands of subclasses).
//
// Input: byte 0 chooses the file (0 mime.cache, 1 magic, 2 globs2,
// 3 subclasses, 4 aliases, 5 XMLnamespaces); the rest is its content. The
// sniffed data is the input itself and a few fixed starts of files.

#include "fuzz_support.h"

#include <hosted/shell_mime.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace {

void check_type(const char *type)
{
    if (type)
        FZ_CHECK(strlen(type) < (1u << 24), "a type without an end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fz::Tree tree;
    static bool made = false;
    if (!made) {
        tree.dir("mime");
        made = true;
    }
    if (size < 1 || size > (1u << 16))
        return -1;
    static const char *const files[] = {"mime/mime.cache", "mime/magic",   "mime/globs2",
                                        "mime/subclasses", "mime/aliases", "mime/XMLnamespaces"};
    const char *file = files[data[0] % 6];
    for (const char *f : files)
        unlink(tree.at(f).c_str());
    tree.file(file, std::string((const char *)data + 1, size - 1));

    shell_str_list dirs = {};
    if (shell_str_list_add(&dirs, tree.root().c_str(), -1))
        return 0;
    shell_mime_db *db = nullptr;
    if (shell_mime_db_load(&dirs, &db)) {
        shell_str_list_free(&dirs);
        return 0;
    }
    static const char *const names[] = {
        "a.txt", "Makefile", "x.tar.gz", "CORE", "README.md", "photo.JPG", "\xc3\xa9t\xc3\xa9.C",
        ""};
    for (const char *name : names) {
        shell_mime_glob_match match;
        shell_mime_globs(db, name, &match);
        FZ_CHECK(match.count >= 0 && match.count <= SHELL_MIME_MAX_CONFLICT, "count %d",
                 match.count);
        for (int i = 0; i < match.count; i++)
            check_type(match.types[i]);
    }
    size_t want = shell_mime_sniff_size(db);
    FZ_CHECK(want >= 1 && want <= (1u << 20), "sniff size %zu", want);
    check_type(shell_mime_magic(db, data, size));
    static const char starts[][16] = {"\x89PNG\r\n\x1a\n", "%PDF-1.4\n", "PK\x03\x04",
                                      "#!/bin/sh\n"};
    for (const char *start : starts)
        check_type(shell_mime_magic(db, (const unsigned char *)start, strlen(start)));
    // The input as an XML document, and a few real roots against its rules.
    static const char *const documents[] = {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
                                            "<?xml version=\"1.0\"?><k:kml xmlns:k='urn:k'>",
                                            "<plain/>"};
    shell_mime_xml_root root;
    if (shell_mime_find_xml_root(data, size, &root)) {
        FZ_CHECK(root.uri >= data && root.uri + root.uri_len <= data + size, "namespace outside");
        FZ_CHECK(root.local > data && root.local + root.local_len <= data + size && root.local_len,
                 "local name outside");
        check_type(shell_mime_root_type(db, &root));
    }
    for (const char *doc : documents)
        if (shell_mime_find_xml_root((const unsigned char *)doc, strlen(doc), &root))
            check_type(shell_mime_root_type(db, &root));
    for (const char *type : {"application/x-t2alias", "application/x-t2", "text/x-csrc", "X/Y"}) {
        check_type(shell_mime_unalias(db, type));
        shell_str_list parents = {};
        shell_mime_parents(db, type, TRUE, &parents);
        for (int i = 0; i < parents.count; i++)
            check_type(parents.items[i]);
        shell_str_list_free(&parents);
    }
    shell_mime_db_free(db);
    shell_str_list_free(&dirs);
    return 0;
}
