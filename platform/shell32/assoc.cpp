/* The application for a MIME type: mimeapps.list files in their order, then
 * the desktop entries that declare the type, then the parent types. The
 * desktop entries of the data directories are indexed only when a lookup
 * gets that far. */

#include <hosted/shell_assoc.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <hosted/shell_desktop.h>
#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace {

/* More desktop entries than this in one applications/ tree are not looked
 * at: a bound on the work one launch can be made to do. */
const int max_scanned = 8192;

const char *const default_group = "Default Applications";
const char *const added_group = "Added Associations";
const char *const removed_group = "Removed Associations";
const char *const cache_group = "MIME Cache";

/* One desktop-file id as the most important data directory holding it has
 * it. */
struct indexed_entry {
    char *id;
    int dir;
    char *mime_types; /* null when the entry is malformed, Hidden or has none */
    /* The entry as read, kept when it has mime_types: it is then a
     * candidate, and is not read a second time to be tried. */
    struct shell_desktop_entry desktop;
    bool kept;
};

}  // namespace

/* One mimeapps.list that could be read. */
struct assoc_list {
    struct shell_keyfile kf;
    int dir;               /* the data directory it is in, -1 for a configuration one */
    bool desktop_specific; /* DESKTOP-mimeapps.list: only its defaults count */
};

struct shell_assoc {
    struct shell_mime_db *db;
    const struct shell_str_list *data_dirs;
    struct assoc_list *lists;
    int list_count;
    bool indexed;
    struct indexed_entry *index;
    int index_count;
    struct shell_keyfile *caches; /* one per data directory, empty when absent */
};

namespace {

DWORD add_lists_of(struct shell_str_list *paths, const char *dir, const char *desktops)
{
    DWORD err = ERROR_SUCCESS;
    for (const char *p = desktops ? desktops : ""; *p && !err;) {
        size_t len = strcspn(p, ":");
        if (len && len < 64 && !memchr(p, '/', len)) {
            char name[96];
            for (size_t i = 0; i < len; i++)
                name[i] = (p[i] >= 'A' && p[i] <= 'Z') ? (char)(p[i] - 'A' + 'a') : p[i];
            memcpy(name + len, "-mimeapps.list", sizeof("-mimeapps.list"));
            char *path = shell_concat(dir, "/", name, nullptr);
            err = path ? shell_str_list_add(paths, path, -1) : ERROR_NOT_ENOUGH_MEMORY;
            free(path);
        }
        p += len;
        if (*p)
            p++;
    }
    if (!err) {
        char *path = shell_concat(dir, "/mimeapps.list", nullptr, nullptr);
        err = path ? shell_str_list_add(paths, path, -1) : ERROR_NOT_ENOUGH_MEMORY;
        free(path);
    }
    return err;
}

/* The ids that group lists for type, in the order written (keys that are
 * aliases of type count too). */
DWORD ids_for(const struct shell_assoc *assoc, const struct shell_keyfile *kf, const char *group,
              const char *type, struct shell_str_list *ids)
{
    DWORD err = ERROR_SUCCESS;
    for (int i = 0; i < kf->count && !err; i++)
        if (!strcmp(kf->entries[i].group, group) &&
            shell_mime_same(assoc->db, kf->entries[i].key, type))
            err = shell_split_list(kf->entries[i].value, ids);
    return err;
}

struct offer_state {
    struct shell_assoc *assoc;
    shell_assoc_try try_fn;
    void *ctx;
    struct shell_str_list offered;
    DWORD err;
};

bool offer(struct offer_state *st, const char *id, const char *type)
{
    if (st->err || !shell_desktop_id_valid(id) || shell_str_list_has(&st->offered, id))
        return false;
    st->err = shell_str_list_add(&st->offered, id, -1);
    return !st->err && st->try_fn(st->ctx, id, type);
}

/* Step 1: the defaults of every list, each list's removals applying to
 * the lists after it. */
bool offer_defaults(struct offer_state *st, const char *type)
{
    struct shell_str_list removed = {};
    bool taken = false;
    for (int i = 0; i < st->assoc->list_count && !taken && !st->err; i++) {
        const struct assoc_list *list = &st->assoc->lists[i];
        struct shell_str_list ids = {};
        st->err = ids_for(st->assoc, &list->kf, default_group, type, &ids);
        for (int j = 0; j < ids.count && !taken && !st->err; j++)
            if (!shell_str_list_has(&removed, ids.items[j]))
                taken = offer(st, ids.items[j], type);
        shell_str_list_free(&ids);
        if (!st->err && !list->desktop_specific)
            st->err = ids_for(st->assoc, &list->kf, removed_group, type, &removed);
    }
    shell_str_list_free(&removed);
    return taken;
}

struct scanned {
    const char *id;
    const char *path;
};

int compare_scanned(const void *a, const void *b)
{
    return strcmp(((const struct scanned *)a)->id, ((const struct scanned *)b)->id);
}

bool is_directory(const char *path)
{
    struct stat st;
    return !stat(path, &st) && S_ISDIR(st.st_mode);
}

/* The desktop-file ids under dir: relative paths with '/' turned into '-'. */
DWORD scan_dir(const char *dir, const char *prefix, int depth, struct shell_str_list *ids,
               struct shell_str_list *paths)
{
    DIR *d = opendir(dir);
    if (!d)
        return ERROR_SUCCESS;
    DWORD err = ERROR_SUCCESS;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || ids->count >= max_scanned)
            continue;
        char *path = shell_concat(dir, "/", e->d_name, nullptr);
        char *id = shell_concat(prefix, e->d_name, nullptr, nullptr);
        if (!path || !id)
            err = ERROR_NOT_ENOUGH_MEMORY;
        else if (shell_desktop_id_valid(id)) {
            err = shell_str_list_add(ids, id, -1);
            if (!err)
                err = shell_str_list_add(paths, path, -1);
        } else if (depth < SHELL_DESKTOP_MAX_DEPTH && is_directory(path)) {
            char *sub_prefix = shell_concat(id, "-", nullptr, nullptr);
            err = sub_prefix ? scan_dir(path, sub_prefix, depth + 1, ids, paths)
                             : ERROR_NOT_ENOUGH_MEMORY;
            free(sub_prefix);
        }
        free(path);
        free(id);
        if (err)
            break;
    }
    closedir(d);
    return err;
}

struct indexed_entry *find_indexed(struct shell_assoc *assoc, const char *id)
{
    for (int i = 0; i < assoc->index_count; i++)
        if (!strcmp(assoc->index[i].id, id))
            return &assoc->index[i];
    return nullptr;
}

DWORD index_one(struct shell_assoc *assoc, int dir, const char *id, const char *path, int *capacity)
{
    if (find_indexed(assoc, id))
        return ERROR_SUCCESS;
    if (assoc->index_count == *capacity) {
        int grown = *capacity ? *capacity * 2 : 64;
        void *index = realloc(assoc->index, grown * sizeof(*assoc->index));
        if (!index)
            return ERROR_NOT_ENOUGH_MEMORY;
        assoc->index = (struct indexed_entry *)index;
        *capacity = grown;
    }
    struct indexed_entry *entry = &assoc->index[assoc->index_count];
    entry->id = shell_concat(id, nullptr, nullptr, nullptr);
    entry->dir = dir;
    entry->mime_types = nullptr;
    entry->kept = false;
    if (!entry->id)
        return ERROR_NOT_ENOUGH_MEMORY;
    assoc->index_count++;
    /* A malformed or Hidden entry still hides the same id further down. */
    struct shell_desktop_entry desktop;
    if (shell_desktop_load(path, &desktop))
        return ERROR_SUCCESS;
    if (!desktop.hidden && desktop.mime_types) {
        entry->mime_types = shell_concat(desktop.mime_types, nullptr, nullptr, nullptr);
        if (!entry->mime_types) {
            shell_desktop_free(&desktop);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        entry->desktop = desktop;
        entry->kept = true;
        return ERROR_SUCCESS;
    }
    shell_desktop_free(&desktop);
    return ERROR_SUCCESS;
}

DWORD build_index(struct shell_assoc *assoc)
{
    const struct shell_str_list *dirs = assoc->data_dirs;
    assoc->caches =
        (struct shell_keyfile *)calloc(dirs->count ? dirs->count : 1, sizeof(*assoc->caches));
    if (!assoc->caches)
        return ERROR_NOT_ENOUGH_MEMORY;
    int capacity = 0;
    DWORD err = ERROR_SUCCESS;
    for (int i = 0; i < dirs->count && !err; i++) {
        char *apps = shell_concat(dirs->items[i], "/applications", nullptr, nullptr);
        char *cache = shell_concat(apps, "/mimeinfo.cache", nullptr, nullptr);
        struct shell_str_list ids = {}, paths = {};
        if (!apps || !cache)
            err = ERROR_NOT_ENOUGH_MEMORY;
        else {
            DWORD cache_err = shell_keyfile_load(cache, &assoc->caches[i]);
            if (cache_err && cache_err != ERROR_FILE_NOT_FOUND && cache_err != ERROR_PATH_NOT_FOUND)
                WARN("%s passed over (error %u)\n", debugstr_a(cache), (unsigned)cache_err);
            err = scan_dir(apps, "", 0, &ids, &paths);
        }
        struct scanned *sorted =
            err ? nullptr
                : (struct scanned *)malloc((ids.count ? ids.count : 1) * sizeof(struct scanned));
        if (!err && !sorted)
            err = ERROR_NOT_ENOUGH_MEMORY;
        for (int j = 0; !err && j < ids.count; j++)
            sorted[j] = {ids.items[j], paths.items[j]};
        if (!err)
            qsort(sorted, ids.count, sizeof(*sorted), compare_scanned);
        for (int j = 0; !err && j < ids.count; j++)
            err = index_one(assoc, i, sorted[j].id, sorted[j].path, &capacity);
        free(sorted);
        shell_str_list_free(&ids);
        shell_str_list_free(&paths);
        free(apps);
        free(cache);
    }
    assoc->indexed = true;
    return err;
}

/* Whether id is out of the running at data directory dir of the walk:
 * removed by a list read so far, or the id of an entry of a more important
 * directory (which was offered there, if it declares the type). */
bool blacklisted(struct shell_assoc *assoc, const struct shell_str_list *removed, const char *id,
                 int dir)
{
    if (shell_str_list_has(removed, id))
        return true;
    const struct indexed_entry *entry = dir > 0 ? find_indexed(assoc, id) : nullptr;
    return entry && entry->dir < dir;
}

/* The added associations of the plain lists of one directory (dir: -1 for
 * the configuration ones), then their removals. */
bool offer_added(struct offer_state *st, const char *type, int dir, struct shell_str_list *removed)
{
    struct shell_assoc *assoc = st->assoc;
    bool taken = false;
    for (int i = 0; i < assoc->list_count && !taken && !st->err; i++) {
        const struct assoc_list *list = &assoc->lists[i];
        if (list->dir != dir || list->desktop_specific)
            continue;
        struct shell_str_list ids = {};
        st->err = ids_for(assoc, &list->kf, added_group, type, &ids);
        for (int j = 0; j < ids.count && !taken && !st->err; j++)
            if (!blacklisted(assoc, removed, ids.items[j], dir))
                taken = offer(st, ids.items[j], type);
        shell_str_list_free(&ids);
        if (!st->err)
            st->err = ids_for(assoc, &list->kf, removed_group, type, removed);
    }
    return taken;
}

/* The entries of data directory dir that declare type: the order of its
 * mimeinfo.cache, then the others by id. */
bool offer_declared_in(struct offer_state *st, const char *type, int dir,
                       const struct shell_str_list *removed)
{
    struct shell_assoc *assoc = st->assoc;
    struct shell_str_list cached = {};
    bool taken = false;
    st->err = ids_for(assoc, &assoc->caches[dir], cache_group, type, &cached);
    for (int j = 0; j < cached.count && !taken && !st->err; j++) {
        struct indexed_entry *entry = find_indexed(assoc, cached.items[j]);
        if (entry && entry->dir == dir && !shell_str_list_has(removed, entry->id) &&
            shell_desktop_declares(entry->mime_types, assoc->db, type))
            taken = offer(st, entry->id, type);
    }
    shell_str_list_free(&cached);
    for (int j = 0; j < assoc->index_count && !taken && !st->err; j++) {
        struct indexed_entry *entry = &assoc->index[j];
        if (entry->dir == dir && !shell_str_list_has(removed, entry->id) &&
            shell_desktop_declares(entry->mime_types, assoc->db, type))
            taken = offer(st, entry->id, type);
    }
    return taken;
}

/* Steps 2 and 3, directory by directory: the lists of the configuration
 * directories, then for each data directory its list and its entries. A
 * list's added and removed associations apply to the entries of its own
 * directory and of the less important ones, never to those before it. */
bool offer_associated(struct offer_state *st, const char *type)
{
    struct shell_assoc *assoc = st->assoc;
    struct shell_str_list removed = {};
    bool taken = offer_added(st, type, -1, &removed);
    if (!taken && !st->err && !assoc->indexed)
        st->err = build_index(assoc);
    for (int dir = 0; dir < assoc->data_dirs->count && !taken && !st->err; dir++)
        taken = offer_added(st, type, dir, &removed) ||
                (!st->err && offer_declared_in(st, type, dir, &removed));
    shell_str_list_free(&removed);
    return taken;
}

bool offer_type(struct offer_state *st, const char *type)
{
    TRACE("looking for an application for %s\n", debugstr_a(type));
    return offer_defaults(st, type) || (!st->err && offer_associated(st, type));
}

/* The lists of one directory, in their order, loaded into assoc. */
DWORD load_lists_of(struct shell_assoc *assoc, const char *dir, int data_dir, const char *desktops)
{
    struct shell_str_list paths = {};
    DWORD err = add_lists_of(&paths, dir, desktops);
    for (int i = 0; i < paths.count && !err; i++) {
        struct assoc_list *list = &assoc->lists[assoc->list_count];
        DWORD load_err = shell_keyfile_load(paths.items[i], &list->kf);
        if (load_err == ERROR_NOT_ENOUGH_MEMORY)
            err = load_err;
        else if (load_err && load_err != ERROR_FILE_NOT_FOUND && load_err != ERROR_PATH_NOT_FOUND)
            WARN("%s passed over (error %u)\n", debugstr_a(paths.items[i]), (unsigned)load_err);
        if (load_err)
            continue;
        TRACE("read %s\n", debugstr_a(paths.items[i]));
        list->dir = data_dir;
        /* The plain list is the last of a directory's. */
        list->desktop_specific = i < paths.count - 1;
        assoc->list_count++;
    }
    shell_str_list_free(&paths);
    return err;
}

}  // namespace

DWORD shell_mimeapps_paths(const struct shell_str_list *config_dirs,
                           const struct shell_str_list *data_dirs, const char *desktops,
                           struct shell_str_list *paths)
{
    DWORD err = ERROR_SUCCESS;
    for (int i = 0; i < config_dirs->count && !err; i++)
        err = add_lists_of(paths, config_dirs->items[i], desktops);
    for (int i = 0; i < data_dirs->count && !err; i++) {
        char *apps = shell_concat(data_dirs->items[i], "/applications", nullptr, nullptr);
        err = apps ? add_lists_of(paths, apps, desktops) : ERROR_NOT_ENOUGH_MEMORY;
        free(apps);
    }
    return err;
}

DWORD shell_assoc_open(struct shell_mime_db *db, const struct shell_str_list *config_dirs,
                       const struct shell_str_list *data_dirs, const char *desktops,
                       struct shell_assoc **out)
{
    struct shell_str_list paths = {};
    DWORD err = shell_mimeapps_paths(config_dirs, data_dirs, desktops, &paths);
    struct shell_assoc *assoc = err ? nullptr : (struct shell_assoc *)calloc(1, sizeof(*assoc));
    if (!err && !assoc)
        err = ERROR_NOT_ENOUGH_MEMORY;
    if (assoc) {
        assoc->db = db;
        assoc->data_dirs = data_dirs;
        assoc->lists =
            (struct assoc_list *)calloc(paths.count ? paths.count : 1, sizeof(*assoc->lists));
        if (!assoc->lists)
            err = ERROR_NOT_ENOUGH_MEMORY;
    }
    shell_str_list_free(&paths);
    for (int i = 0; i < config_dirs->count && !err; i++)
        err = load_lists_of(assoc, config_dirs->items[i], -1, desktops);
    for (int i = 0; i < data_dirs->count && !err; i++) {
        char *apps = shell_concat(data_dirs->items[i], "/applications", nullptr, nullptr);
        err = apps ? load_lists_of(assoc, apps, i, desktops) : ERROR_NOT_ENOUGH_MEMORY;
        free(apps);
    }
    if (err) {
        shell_assoc_close(assoc);
        return err;
    }
    *out = assoc;
    return ERROR_SUCCESS;
}

void shell_assoc_close(struct shell_assoc *assoc)
{
    if (!assoc)
        return;
    for (int i = 0; i < assoc->list_count; i++)
        shell_keyfile_free(&assoc->lists[i].kf);
    free(assoc->lists);
    for (int i = 0; i < assoc->index_count; i++) {
        free(assoc->index[i].id);
        free(assoc->index[i].mime_types);
        if (assoc->index[i].kept)
            shell_desktop_free(&assoc->index[i].desktop);
    }
    free(assoc->index);
    if (assoc->caches)
        for (int i = 0; i < assoc->data_dirs->count; i++)
            shell_keyfile_free(&assoc->caches[i]);
    free(assoc->caches);
    free(assoc);
}

const struct shell_desktop_entry *shell_assoc_entry(struct shell_assoc *assoc, const char *id,
                                                    const char *path)
{
    const struct indexed_entry *entry = assoc ? find_indexed(assoc, id) : nullptr;
    return entry && entry->kept && !strcmp(entry->desktop.path, path) ? &entry->desktop : nullptr;
}

BOOL shell_assoc_offer(struct shell_assoc *assoc, const char *type, BOOL file_content,
                       shell_assoc_try try_fn, void *ctx, DWORD *err)
{
    struct offer_state st = {};
    st.assoc = assoc;
    st.try_fn = try_fn;
    st.ctx = ctx;
    struct shell_str_list parents = {};
    bool taken = offer_type(&st, shell_mime_unalias(assoc->db, type));
    if (!taken && !st.err)
        st.err = shell_mime_parents(assoc->db, type, file_content, &parents);
    for (int i = 0; i < parents.count && !taken && !st.err; i++)
        taken = offer_type(&st, parents.items[i]);
    shell_str_list_free(&parents);
    shell_str_list_free(&st.offered);
    *err = st.err;
    return taken;
}
