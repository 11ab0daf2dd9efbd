/* The shared-mime-info database: the data directories' mime/ folders, most
 * important first, and the type of a file by the checking order of the
 * freedesktop rules. Each folder is read from its mime.cache
 * (mime_cache.cpp) when that is there and not older than the files it is
 * made from, and from globs2, magic, aliases, subclasses and XMLnamespaces
 * (mime_text.cpp) otherwise; the queries are in mime_glob.cpp (names),
 * mime_magic.cpp (content), mime_xml.cpp (root elements) and
 * mime_parents.cpp (aliases and parents). */

#include "mime_db.h"

#include <hosted/io.h>

#include <stdlib.h>
#include <strings.h>
#include <sys/mman.h>

namespace mime {

bool push(void **array, int *count, int *capacity, size_t size, const void *item)
{
    if (*count == *capacity) {
        int grown = *capacity ? *capacity * 2 : 64;
        void *items = realloc(*array, grown * size);
        if (!items)
            return false;
        *array = items;
        *capacity = grown;
    }
    memcpy((char *)*array + *count * size, item, size);
    (*count)++;
    return true;
}

bool dropped(const struct shell_mime_db *db, const char *type, int dir, bool magic)
{
    for (int i = 0; i < dir; i++) {
        const struct mime_dir *d = &db->dirs[i];
        const char *const *list = magic ? d->nomagic : d->noglobs;
        int n = magic ? d->nomagic_count : d->noglobs_count;
        for (int j = 0; j < n; j++)
            if (!strcasecmp(list[j], type))
                return true;
    }
    return false;
}

namespace {

void free_pairs(struct pair_file *pairs)
{
    free(pairs->data);
    free(pairs->pairs);
    free(pairs->index.order);
}

/* The type of a file that is not regular. */
const char *inode_type(const struct stat *st)
{
    return S_ISFIFO(st->st_mode)   ? "inode/fifo"
           : S_ISSOCK(st->st_mode) ? "inode/socket"
           : S_ISCHR(st->st_mode)  ? "inode/chardevice"
           : S_ISBLK(st->st_mode)  ? "inode/blockdevice"
                                   : "application/octet-stream";
}

/* The start of the file, up to size bytes of it. False when it cannot be
 * read. */
bool read_start(int fd, unsigned char *data, size_t size, size_t *got)
{
    ssize_t n = fd < 0 ? -1 : host_pread_up_to(fd, data, size, 0);
    *got = n < 0 ? 0 : (size_t)n;
    return n >= 0;
}

/* The type of content whose type (by magic, or the text test) is sniffed,
 * given the globs of its name. */
void decide(struct shell_mime_db *db, const struct shell_mime_glob_match *globs,
            const char *sniffed, const char **type, const char **how)
{
    if (!globs->count) {
        *type = sniffed, *how = "by content";
        return;
    }
    /* Conflicting globs: the heaviest that is what the content says or a
     * kind of it; when none is, the heaviest. */
    for (int i = 0; i < globs->count; i++)
        if (shell_mime_is_a(db, globs->types[i], sniffed)) {
            *type = globs->types[i], *how = "by name and content";
            return;
        }
    *type = globs->types[0], *how = "by the heaviest name";
}

/* The type of readable content that the globs do not decide: the magic
 * rules, else the text test, weighed against the globs. Returns whether it
 * may still be XML: text that no rule and no name types. */
bool type_by_content(struct shell_mime_db *db, const struct shell_mime_glob_match *globs,
                     const unsigned char *data, size_t size, const char **type, const char **how)
{
    const char *sniffed = shell_mime_magic(db, data, size);
    bool by_magic = sniffed != nullptr;
    if (!sniffed)
        sniffed =
            shell_mime_looks_like_text((const char *)data, size < text_window ? size : text_window)
                ? "text/plain"
                : "application/octet-stream";
    decide(db, globs, sniffed, type, how);
    return !by_magic && !globs->count && !strcmp(sniffed, "text/plain");
}

/* The root element of an XML document refines what its name or its content
 * said; it does not overrule a more specific type. */
void refine_by_root(struct shell_mime_db *db, const unsigned char *data, size_t size,
                    const char **type, const char **how)
{
    struct shell_mime_xml_root root;
    const char *rooted =
        shell_mime_find_xml_root(data, size, &root) ? shell_mime_root_type(db, &root) : nullptr;
    if (rooted && (!strcmp(*type, "text/plain") || shell_mime_same(db, *type, "application/xml") ||
                   shell_mime_is_a(db, rooted, *type)))
        *type = rooted, *how = "by root element";
}

/* A regular file by its name, then, where the name does not decide or says
 * XML, by its content, read once, as much as the rules can look at. */
DWORD type_of_regular(struct shell_mime_db *db, const char *path, int fd, const char **type,
                      const char **how)
{
    const char *slash = strrchr(path, '/');
    struct shell_mime_glob_match globs;
    shell_mime_globs(db, slash ? slash + 1 : path, &globs);
    bool xml = globs.count == 1 && shell_mime_is_a(db, globs.types[0], "application/xml");
    if (globs.count == 1) {
        *type = globs.types[0], *how = "by name";
        if (!xml)
            return ERROR_SUCCESS;
    }
    size_t want = shell_mime_sniff_size(db), got;
    if (want < xml_window)
        want = xml_window;
    unsigned char *data = (unsigned char *)malloc(want);
    if (!data)
        return ERROR_NOT_ENOUGH_MEMORY;
    bool readable = read_start(fd, data, want, &got);
    if (!xml) {
        if (readable)
            xml = type_by_content(db, &globs, data, got, type, how);
        else
            decide(db, &globs, "application/octet-stream", type, how);
    }
    if (readable && (xml || shell_mime_is_a(db, *type, "application/xml")))
        refine_by_root(db, data, got, type, how);
    free(data);
    return ERROR_SUCCESS;
}

}  // namespace

}  // namespace mime

using namespace mime;

DWORD shell_mime_db_load(const struct shell_str_list *data_dirs, struct shell_mime_db **out)
{
    struct shell_mime_db *db = (struct shell_mime_db *)calloc(1, sizeof(*db));
    if (db)
        db->dirs =
            (struct mime_dir *)calloc(data_dirs->count ? data_dirs->count : 1, sizeof(*db->dirs));
    if (!db || !db->dirs) {
        free(db);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    for (int i = 0; i < data_dirs->count; i++) {
        struct mime_dir *d = &db->dirs[db->count];
        d->folder = shell_concat(data_dirs->items[i], "/mime", nullptr, nullptr);
        if (!d->folder) {
            shell_mime_db_free(db);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        db->count++;
        open_cache(d);
    }
    *out = db;
    return ERROR_SUCCESS;
}

void shell_mime_db_free(struct shell_mime_db *db)
{
    if (!db)
        return;
    for (int i = 0; i < db->count; i++) {
        struct mime_dir *d = &db->dirs[i];
        if (d->cache)
            munmap((void *)d->cache, d->cache_size);
        free(d->folder);
        free(d->globs_data);
        free(d->magic_data);
        free(d->globs);
        free_pairs(&d->aliases);
        free_pairs(&d->subclasses);
        free(d->cache_aliases.order);
        free(d->cache_parents.order);
        free(d->rules);
        free(d->namespaces_data);
        free(d->namespaces);
        free(d->matchlets);
        free(d->noglobs);
        free(d->nomagic);
    }
    free(db->dirs);
    free(db);
}

DWORD shell_mime_db_failure(const struct shell_mime_db *db)
{
    if (db->failure)
        return db->failure;
    for (int i = 0; i < db->count; i++)
        if (db->dirs[i].failure)
            return db->dirs[i].failure;
    return ERROR_SUCCESS;
}

DWORD shell_mime_type_of_file(struct shell_mime_db *db, const char *path, const struct stat *st,
                              int fd, const char **type, const char **how)
{
    DWORD err = ERROR_SUCCESS;
    if (S_ISDIR(st->st_mode))
        *type = "inode/directory", *how = "folder";
    else if (!S_ISREG(st->st_mode))
        *type = inode_type(st), *how = "not a regular file";
    else
        err = type_of_regular(db, path, fd, type, how);
    return err ? err : shell_mime_db_failure(db);
}
