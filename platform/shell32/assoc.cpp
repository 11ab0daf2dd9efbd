/* The application for a MIME type: mimeapps.list files in their order, then
 * the desktop entries that declare the type, then the parent types. The
 * desktop entries of the data directories are indexed only when a lookup
 * gets that far: a folder whose mimeinfo.cache is not older than the folder
 * is known by its cache, and only the entries that the cache names for the
 * type are read; any other folder is listed and every entry in it read,
 * once, into a hash table by id. */

#include <hosted/shell_assoc.h>

#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <hosted/error.h>
#include <hosted/shell_desktop.h>
#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace {

/* Bounds on the work that hostile folders can make one launch do, far above
 * any real desktop: the entries read in all, and the names listed in one
 * applications/ tree. Entries are read in their order of importance
 * (folders by importance, ids sorted), so the ones left out are the least
 * important; reaching a bound is reported. */
const int max_read = 200000;
const int max_listed = 400000;

const char *const default_group = "Default Applications";
const char *const added_group = "Added Associations";
const char *const removed_group = "Removed Associations";
const char *const cache_group = "MIME Cache";

enum entry_state {
    ENTRY_UNREAD,     /* its file is known, not yet read */
    ENTRY_ABSENT,     /* no data directory has a file for it */
    ENTRY_UNREADABLE, /* the file is not readable as a desktop entry */
    ENTRY_HIDDEN,
    ENTRY_UNDECLARED, /* it declares no type */
    ENTRY_KEPT,
};

/* One desktop-file id as the most important data directory holding it has
 * it. A malformed or Hidden entry still hides the same id further down. */
struct indexed_entry {
    char *id;
    int dir; /* -1 when absent */
    enum entry_state state;
    /* When kept: the entry as read. It is a candidate, and is not read a
     * second time to be tried. */
    struct shell_desktop_entry desktop;
};

/* An open-addressing hash table of strings; it owns neither keys nor
 * values. */
struct id_map {
    const char **keys;
    void **values;
    size_t size; /* a power of two, or 0 */
    size_t count;
};

/* A set of ids: the map, and the copies it points to. */
struct id_set {
    struct shell_str_list owned;
    struct id_map map;
};

/* What is known of one data directory's applications/. */
struct data_dir_index {
    struct shell_keyfile cache; /* empty when absent */
    bool fresh;                 /* the cache stands for the folder: it is not listed */
    int first, end;             /* its listed entries: index[first..end) */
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
    struct indexed_entry **index; /* in the order added: each folder's listing, sorted */
    int index_count, index_capacity;
    struct id_map by_id;
    int read_count;
    struct data_dir_index *dirs; /* one per data directory */
};

namespace {

size_t hash_id(const char *id)
{
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char *p = (const unsigned char *)id; *p; p++)
        h = (h ^ *p) * 1099511628211ull;
    return (size_t)(h ^ (h >> 32));
}

/* The slot of key: where it is, or the empty one where it would go. */
size_t map_slot(const struct id_map *map, const char *key)
{
    size_t mask = map->size - 1, i = hash_id(key) & mask;
    while (map->keys[i] && strcmp(map->keys[i], key))
        i = (i + 1) & mask;
    return i;
}

void *map_get(const struct id_map *map, const char *key)
{
    if (!map->size)
        return nullptr;
    size_t i = map_slot(map, key);
    return map->keys[i] ? map->values[i] : nullptr;
}

/* Adds key, which must not be in the map yet; value must not be null. */
DWORD map_put(struct id_map *map, const char *key, void *value)
{
    if ((map->count + 1) * 2 > map->size) {
        size_t size = map->size ? map->size * 2 : 64;
        const char **keys = (const char **)calloc(size, sizeof(*keys));
        void **values = (void **)calloc(size, sizeof(*values));
        if (!keys || !values) {
            free(keys);
            free(values);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        struct id_map grown = {keys, values, size, 0};
        for (size_t i = 0; i < map->size; i++)
            if (map->keys[i]) {
                size_t j = map_slot(&grown, map->keys[i]);
                grown.keys[j] = map->keys[i];
                grown.values[j] = map->values[i];
            }
        grown.count = map->count;
        free(map->keys);
        free(map->values);
        *map = grown;
    }
    size_t i = map_slot(map, key);
    map->keys[i] = key;
    map->values[i] = value;
    map->count++;
    return ERROR_SUCCESS;
}

void map_free(struct id_map *map)
{
    free(map->keys);
    free(map->values);
    *map = {};
}

bool set_has(const struct id_set *set, const char *id)
{
    return map_get(&set->map, id) != nullptr;
}

DWORD set_add(struct id_set *set, const char *id)
{
    if (set_has(set, id))
        return ERROR_SUCCESS;
    DWORD err = shell_str_list_add(&set->owned, id, -1);
    if (!err)
        err = map_put(&set->map, set->owned.items[set->owned.count - 1], set);
    return err;
}

void set_free(struct id_set *set)
{
    shell_str_list_free(&set->owned);
    map_free(&set->map);
}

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

/* The same into a set. */
DWORD add_ids_for(const struct shell_assoc *assoc, const struct shell_keyfile *kf,
                  const char *group, const char *type, struct id_set *set)
{
    struct shell_str_list ids = {};
    DWORD err = ids_for(assoc, kf, group, type, &ids);
    for (int i = 0; i < ids.count && !err; i++)
        err = set_add(set, ids.items[i]);
    shell_str_list_free(&ids);
    return err;
}

struct offer_state {
    struct shell_assoc *assoc;
    const struct shell_assoc_client *client;
    struct id_set offered;
    DWORD err;
};

bool offer(struct offer_state *st, const char *id, const char *type)
{
    if (st->err || !shell_desktop_id_valid(id) || set_has(&st->offered, id))
        return false;
    st->err = set_add(&st->offered, id);
    BOOL taken = FALSE;
    if (!st->err)
        st->err = st->client->try_fn(st->client->ctx, id, type, &taken);
    return !st->err && taken;
}

/* An id that the rules leave out for type before it is tried. It may still
 * be offered for a parent type. */
void pass_over(struct offer_state *st, const char *id, const char *type, enum shell_pass why)
{
    if (!st->err && st->client->passed_over && shell_desktop_id_valid(id) &&
        !set_has(&st->offered, id))
        st->client->passed_over(st->client->ctx, id, type, why);
}

/* Step 1: the defaults of every list, each list's removals applying to
 * the lists after it. */
bool offer_defaults(struct offer_state *st, const char *type)
{
    struct id_set removed = {};
    bool taken = false;
    for (int i = 0; i < st->assoc->list_count && !taken && !st->err; i++) {
        const struct assoc_list *list = &st->assoc->lists[i];
        struct shell_str_list ids = {};
        st->err = ids_for(st->assoc, &list->kf, default_group, type, &ids);
        for (int j = 0; j < ids.count && !taken && !st->err; j++)
            if (set_has(&removed, ids.items[j]))
                pass_over(st, ids.items[j], type, SHELL_PASS_REMOVED);
            else
                taken = offer(st, ids.items[j], type);
        shell_str_list_free(&ids);
        if (!st->err && !list->desktop_specific)
            st->err = add_ids_for(st->assoc, &list->kf, removed_group, type, &removed);
    }
    set_free(&removed);
    return taken;
}

struct scanned {
    char *id;
    char *path;
};

int compare_scanned(const void *a, const void *b)
{
    return strcmp(((const struct scanned *)a)->id, ((const struct scanned *)b)->id);
}

struct listing {
    struct scanned *items;
    int count, capacity;
    bool cut; /* max_listed was reached */
};

void free_listing(struct listing *l)
{
    for (int i = 0; i < l->count; i++) {
        free(l->items[i].id);
        free(l->items[i].path);
    }
    free(l->items);
}

DWORD list_add(struct listing *l, char *id, char *path)
{
    if (l->count == l->capacity) {
        int grown = l->capacity ? l->capacity * 2 : 64;
        void *items = realloc(l->items, grown * sizeof(*l->items));
        if (!items)
            return ERROR_NOT_ENOUGH_MEMORY;
        l->items = (struct scanned *)items;
        l->capacity = grown;
    }
    l->items[l->count++] = {id, path};
    return ERROR_SUCCESS;
}

bool is_directory(const char *path, const struct dirent *e)
{
    if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK)
        return e->d_type == DT_DIR;
    struct stat st;
    return !stat(path, &st) && S_ISDIR(st.st_mode);
}

/* The desktop-file ids under dir: relative paths with '/' turned into '-'.
 * A folder that is not there or not readable has none; running out of
 * memory or descriptors is an error. */
DWORD scan_dir(const char *dir, const char *prefix, int depth, struct listing *l)
{
    DIR *d = opendir(dir);
    if (!d) {
        DWORD err = host_error_from_errno(errno);
        return shell_resource_error(err) ? err : ERROR_SUCCESS;
    }
    DWORD err = ERROR_SUCCESS;
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (!e) {
            DWORD read_err = errno ? host_error_from_errno(errno) : ERROR_SUCCESS;
            if (shell_resource_error(read_err))
                err = read_err;
            break;
        }
        if (e->d_name[0] == '.')
            continue;
        if (l->count >= max_listed) {
            l->cut = true;
            break;
        }
        char *path = shell_concat(dir, "/", e->d_name, nullptr);
        char *id = shell_concat(prefix, e->d_name, nullptr, nullptr);
        if (!path || !id)
            err = ERROR_NOT_ENOUGH_MEMORY;
        else if (shell_desktop_id_valid(id)) {
            err = list_add(l, id, path);
            if (!err)
                id = path = nullptr;
        } else if (depth < SHELL_DESKTOP_MAX_DEPTH && is_directory(path, e)) {
            char *sub_prefix = shell_concat(id, "-", nullptr, nullptr);
            err = sub_prefix ? scan_dir(path, sub_prefix, depth + 1, l) : ERROR_NOT_ENOUGH_MEMORY;
            free(sub_prefix);
        }
        free(path);
        free(id);
        if (err || l->cut)
            break;
    }
    closedir(d);
    return err;
}

struct indexed_entry *find_indexed(const struct shell_assoc *assoc, const char *id)
{
    return (struct indexed_entry *)map_get(&assoc->by_id, id);
}

DWORD add_indexed(struct shell_assoc *assoc, const char *id, int dir, enum entry_state state,
                  struct indexed_entry **out)
{
    if (assoc->index_count == assoc->index_capacity) {
        int grown = assoc->index_capacity ? assoc->index_capacity * 2 : 64;
        void *index = realloc(assoc->index, grown * sizeof(*assoc->index));
        if (!index)
            return ERROR_NOT_ENOUGH_MEMORY;
        assoc->index = (struct indexed_entry **)index;
        assoc->index_capacity = grown;
    }
    struct indexed_entry *entry = (struct indexed_entry *)calloc(1, sizeof(*entry));
    char *copy = shell_concat(id, nullptr, nullptr, nullptr);
    DWORD err = entry && copy ? map_put(&assoc->by_id, copy, entry) : ERROR_NOT_ENOUGH_MEMORY;
    if (err) {
        free(entry);
        free(copy);
        return err;
    }
    entry->id = copy;
    entry->dir = dir;
    entry->state = state;
    assoc->index[assoc->index_count++] = entry;
    *out = entry;
    return ERROR_SUCCESS;
}

/* Reads the file of entry at path. Only a resource failure is an error. */
DWORD read_indexed(struct indexed_entry *entry, const char *path)
{
    struct shell_desktop_entry desktop;
    DWORD err = shell_desktop_load(path, &desktop);
    if (err) {
        entry->state = ENTRY_UNREADABLE;
        if (shell_resource_error(err))
            return err;
        TRACE("%s unreadable as a desktop entry (error %u)\n", debugstr_a(path), (unsigned)err);
        return ERROR_SUCCESS;
    }
    if (desktop.hidden || !desktop.mime_types) {
        entry->state = desktop.hidden ? ENTRY_HIDDEN : ENTRY_UNDECLARED;
        shell_desktop_free(&desktop);
        return ERROR_SUCCESS;
    }
    entry->state = ENTRY_KEPT;
    entry->desktop = desktop;
    return ERROR_SUCCESS;
}

/* The first of the folders before limit known by their caches that has a
 * file for id, or -1. */
DWORD fresh_holder(const struct shell_assoc *assoc, const char *id, int limit, int *dir)
{
    *dir = -1;
    for (int i = 0; i < limit; i++) {
        if (!assoc->dirs[i].fresh)
            continue;
        char *path = nullptr;
        DWORD err = shell_desktop_find_in(assoc->data_dirs->items[i], id, &path);
        free(path);
        if (!err) {
            *dir = i;
            return ERROR_SUCCESS;
        }
        if (err != ERROR_FILE_NOT_FOUND)
            return err;
    }
    return ERROR_SUCCESS;
}

/* Lists the folder of data directory dir and reads its entries, by id,
 * those whose id a more important folder has excepted. */
DWORD index_folder(struct shell_assoc *assoc, int dir)
{
    char *apps = shell_concat(assoc->data_dirs->items[dir], "/applications", nullptr, nullptr);
    if (!apps)
        return ERROR_NOT_ENOUGH_MEMORY;
    struct listing l = {};
    DWORD err = scan_dir(apps, "", 0, &l);
    if (l.cut)
        WARN("%s: more than %d names, the rest not listed\n", debugstr_a(apps), max_listed);
    if (!err && l.count)
        qsort(l.items, l.count, sizeof(*l.items), compare_scanned);
    assoc->dirs[dir].first = assoc->index_count;
    for (int j = 0; j < l.count && !err; j++) {
        if (find_indexed(assoc, l.items[j].id))
            continue;
        int holder;
        err = fresh_holder(assoc, l.items[j].id, dir, &holder);
        if (err || holder >= 0)
            continue;
        if (assoc->read_count == max_read) {
            WARN("more than %d desktop entries: %s and those after it not read\n", max_read,
                 debugstr_a(l.items[j].path));
            assoc->read_count++;
        }
        if (assoc->read_count > max_read)
            break;
        assoc->read_count++;
        struct indexed_entry *entry;
        err = add_indexed(assoc, l.items[j].id, dir, ENTRY_UNREAD, &entry);
        if (!err)
            err = read_indexed(entry, l.items[j].path);
    }
    assoc->dirs[dir].end = assoc->index_count;
    free_listing(&l);
    free(apps);
    return err;
}

/* Whether the cache of a folder stands for it: not older than the folder,
 * whose time changes with every entry added, removed or renamed there
 * (writing the cache renames it into place, which sets its change time). */
bool cache_is_fresh(const char *apps, const char *cache)
{
    struct stat folder, file;
    if (stat(apps, &folder) || stat(cache, &file))
        return false;
    struct timespec newest = file.st_mtim;
    if (file.st_ctim.tv_sec > newest.tv_sec ||
        (file.st_ctim.tv_sec == newest.tv_sec && file.st_ctim.tv_nsec > newest.tv_nsec))
        newest = file.st_ctim;
    return newest.tv_sec > folder.st_mtim.tv_sec ||
           (newest.tv_sec == folder.st_mtim.tv_sec && newest.tv_nsec >= folder.st_mtim.tv_nsec);
}

DWORD load_cache(struct shell_assoc *assoc, int dir)
{
    char *apps = shell_concat(assoc->data_dirs->items[dir], "/applications", nullptr, nullptr);
    char *cache = shell_concat(apps, "/mimeinfo.cache", nullptr, nullptr);
    DWORD err = apps && cache ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
    struct data_dir_index *index = &assoc->dirs[dir];
    if (!err) {
        DWORD cache_err = shell_keyfile_load(cache, &index->cache);
        if (shell_resource_error(cache_err))
            err = cache_err;
        else if (cache_err && cache_err != ERROR_FILE_NOT_FOUND &&
                 cache_err != ERROR_PATH_NOT_FOUND)
            WARN("%s passed over (error %u)\n", debugstr_a(cache), (unsigned)cache_err);
        else if (!cache_err) {
            index->fresh = cache_is_fresh(apps, cache);
            TRACE("read %s%s\n", debugstr_a(cache),
                  index->fresh ? "" : ", older than its folder: the folder is read too");
        }
    }
    free(apps);
    free(cache);
    return err;
}

DWORD build_index(struct shell_assoc *assoc)
{
    int count = assoc->data_dirs->count;
    assoc->dirs = (struct data_dir_index *)calloc(count ? count : 1, sizeof(*assoc->dirs));
    if (!assoc->dirs)
        return ERROR_NOT_ENOUGH_MEMORY;
    assoc->indexed = true;
    DWORD err = ERROR_SUCCESS;
    for (int i = 0; i < count && !err; i++)
        err = load_cache(assoc, i);
    for (int i = 0; i < count && !err; i++)
        if (!assoc->dirs[i].fresh)
            err = index_folder(assoc, i);
    return err;
}

/* The entry of id, indexed now if no folder listing has it: then only the
 * folders known by their caches can hold it. */
DWORD locate(struct shell_assoc *assoc, const char *id, struct indexed_entry **entry)
{
    *entry = find_indexed(assoc, id);
    if (*entry)
        return ERROR_SUCCESS;
    int holder;
    DWORD err = fresh_holder(assoc, id, assoc->data_dirs->count, &holder);
    if (!err)
        err = add_indexed(assoc, id, holder, holder < 0 ? ENTRY_ABSENT : ENTRY_UNREAD, entry);
    return err;
}

/* The entry of id read, if it is a file of a folder known by its cache. */
DWORD read_located(struct shell_assoc *assoc, struct indexed_entry *entry)
{
    if (entry->state != ENTRY_UNREAD)
        return ERROR_SUCCESS;
    char *path = nullptr;
    DWORD err = shell_desktop_find_in(assoc->data_dirs->items[entry->dir], entry->id, &path);
    if (err == ERROR_FILE_NOT_FOUND) {
        entry->state = ENTRY_ABSENT;
        err = ERROR_SUCCESS;
    } else if (!err) {
        err = read_indexed(entry, path);
    }
    free(path);
    return err;
}

/* Whether id is out of the running at data directory dir of the walk:
 * removed by a list read so far, or the id of an entry of a more important
 * directory (which was offered there, if it declares the type). */
bool blacklisted(struct offer_state *st, const struct id_set *removed, const char *id, int dir)
{
    if (set_has(removed, id))
        return true;
    if (dir <= 0 || !shell_desktop_id_valid(id))
        return false;
    struct indexed_entry *entry = nullptr;
    st->err = locate(st->assoc, id, &entry);
    return !st->err && entry->dir >= 0 && entry->dir < dir;
}

/* The added associations of the plain lists of one directory (dir: -1 for
 * the configuration ones), then their removals. */
bool offer_added(struct offer_state *st, const char *type, int dir, struct id_set *removed)
{
    struct shell_assoc *assoc = st->assoc;
    bool taken = false;
    for (int i = 0; i < assoc->list_count && !taken && !st->err; i++) {
        const struct assoc_list *list = &assoc->lists[i];
        if (list->dir != dir || list->desktop_specific)
            continue;
        struct shell_str_list ids = {};
        st->err = ids_for(assoc, &list->kf, added_group, type, &ids);
        for (int j = 0; j < ids.count && !taken && !st->err; j++) {
            bool out = blacklisted(st, removed, ids.items[j], dir);
            if (out && set_has(removed, ids.items[j]))
                pass_over(st, ids.items[j], type, SHELL_PASS_REMOVED);
            else if (!out)
                taken = offer(st, ids.items[j], type);
        }
        shell_str_list_free(&ids);
        if (!st->err)
            st->err = add_ids_for(assoc, &list->kf, removed_group, type, removed);
    }
    return taken;
}

/* An entry of directory dir that declares type, unless it is removed. */
bool offer_declared(struct offer_state *st, const struct indexed_entry *entry, const char *type,
                    const struct id_set *removed)
{
    if (set_has(removed, entry->id)) {
        pass_over(st, entry->id, type, SHELL_PASS_REMOVED);
        return false;
    }
    return offer(st, entry->id, type);
}

bool declares(struct offer_state *st, const struct indexed_entry *entry, const char *type)
{
    BOOL found = FALSE;
    if (!st->err && entry->state == ENTRY_KEPT)
        st->err = shell_desktop_declares(entry->desktop.mime_types, st->assoc->db, type, &found);
    return !st->err && found;
}

/* The entries of data directory dir that declare type: the order of its
 * mimeinfo.cache, then, when the folder was listed, the others by id. An
 * entry that the cache names counts only by its own MimeType= line. */
bool offer_declared_in(struct offer_state *st, const char *type, int dir,
                       const struct id_set *removed)
{
    struct shell_assoc *assoc = st->assoc;
    struct shell_str_list cached = {};
    bool taken = false;
    st->err = ids_for(assoc, &assoc->dirs[dir].cache, cache_group, type, &cached);
    for (int j = 0; j < cached.count && !taken && !st->err; j++) {
        struct indexed_entry *entry = nullptr;
        if (!shell_desktop_id_valid(cached.items[j]))
            continue;
        st->err = locate(assoc, cached.items[j], &entry);
        if (!st->err && entry->dir == dir)
            st->err = read_located(assoc, entry);
        if (!st->err && entry->dir < 0)
            pass_over(st, entry->id, type, SHELL_PASS_NOT_INSTALLED);
        if (st->err || entry->dir != dir)
            continue;
        if (declares(st, entry, type))
            taken = offer_declared(st, entry, type, removed);
        else if (!st->err)
            pass_over(st, entry->id, type,
                      entry->state == ENTRY_ABSENT       ? SHELL_PASS_NOT_INSTALLED
                      : entry->state == ENTRY_UNREADABLE ? SHELL_PASS_UNREADABLE
                      : entry->state == ENTRY_HIDDEN     ? SHELL_PASS_HIDDEN
                                                         : SHELL_PASS_NOT_DECLARED);
    }
    shell_str_list_free(&cached);
    for (int j = assoc->dirs[dir].first; j < assoc->dirs[dir].end && !taken && !st->err; j++) {
        const struct indexed_entry *entry = assoc->index[j];
        if (entry->dir == dir && declares(st, entry, type))
            taken = offer_declared(st, entry, type, removed);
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
    struct id_set removed = {};
    bool taken = offer_added(st, type, -1, &removed);
    if (!taken && !st->err && !assoc->indexed)
        st->err = build_index(assoc);
    for (int dir = 0; dir < assoc->data_dirs->count && !taken && !st->err; dir++)
        taken = offer_added(st, type, dir, &removed) ||
                (!st->err && offer_declared_in(st, type, dir, &removed));
    set_free(&removed);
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
        if (shell_resource_error(load_err))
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
        struct indexed_entry *entry = assoc->index[i];
        if (entry->state == ENTRY_KEPT)
            shell_desktop_free(&entry->desktop);
        free(entry->id);
        free(entry);
    }
    free(assoc->index);
    map_free(&assoc->by_id);
    if (assoc->dirs)
        for (int i = 0; i < assoc->data_dirs->count; i++)
            shell_keyfile_free(&assoc->dirs[i].cache);
    free(assoc->dirs);
    free(assoc);
}

const struct shell_desktop_entry *shell_assoc_entry(struct shell_assoc *assoc, const char *id,
                                                    const char *path)
{
    const struct indexed_entry *entry = assoc ? find_indexed(assoc, id) : nullptr;
    return entry && entry->state == ENTRY_KEPT && !strcmp(entry->desktop.path, path)
               ? &entry->desktop
               : nullptr;
}

BOOL shell_assoc_offer(struct shell_assoc *assoc, const char *type, BOOL file_content,
                       const struct shell_assoc_client *client, DWORD *err)
{
    struct offer_state st = {};
    st.assoc = assoc;
    st.client = client;
    struct shell_str_list parents = {};
    bool taken = offer_type(&st, shell_mime_unalias(assoc->db, type));
    if (!taken && !st.err)
        st.err = shell_mime_parents(assoc->db, type, file_content, &parents);
    for (int i = 0; i < parents.count && !taken && !st.err; i++)
        taken = offer_type(&st, parents.items[i]);
    shell_str_list_free(&parents);
    set_free(&st.offered);
    *err = st.err;
    return taken && !st.err;
}
