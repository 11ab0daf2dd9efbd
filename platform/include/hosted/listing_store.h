/* Folder listings kept between runs, in one file of the user's cache
 * ($XDG_CACHE_HOME/lanvo/listings, else ~/.cache/lanvo/listings), so that
 * a search reads a folder only when it changed. A folder's record answers
 * only for the very folder it was read from (device, inode, modification
 * and change times, all exact), read on a file system whose folder times
 * can be relied on; a store that the user does not own alone is not used. */
#ifndef VELK_HOSTED_LISTING_STORE_H
#define VELK_HOSTED_LISTING_STORE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

/* One entry of a listing, as kept in memory and in the store: its name at
 * names + name (len bytes and a NUL), the hash of the whole name and of
 * the part before its first dot, with case ignored (host_name_hash_nocase). */
struct host_listing_entry {
    uint32_t name;
    uint32_t len;
    uint32_t hash;
    uint32_t base;
};

/* A listing's parts: the slot tables hold entry index + 1 (0 for none) by
 * hash and by base, each a power of two long, entries of one hash in the
 * order the folder gave them. Nothing in a stored one is trusted: its user
 * checks every index and offset against these sizes. */
struct host_listing_view {
    const char *path; /* the folder's, terminated */
    const char *names;
    size_t names_size;
    const struct host_listing_entry *entries;
    uint32_t count;
    const uint32_t *slots;
    uint32_t nslots;
    const uint32_t *bslots;
    uint32_t nbslots;
};

/* The stored listing of dir, when st (a stat of dir taken now) matches its
 * record exactly and dir's file system has reliable folder times. False
 * with *why saying why not. The view stays valid for the whole run. */
bool host_store_find(const char *dir, const struct stat *st, struct host_listing_view *out,
                     const char **why);

/* Whether the store holds a record of dir, whatever the folder is now. */
bool host_store_has(const char *dir);
/* The same once the store is open, else false: a lookup that would not
 * have read the store does not open it to ask. */
bool host_store_open_has(const char *dir);

/* Whether a listing about to be read from the open folder fd (st its
 * fstat) could be stored; *why says why not. */
bool host_store_wanted(int fd, const struct stat *st, const char **why);

/* Keeps dir's listing, read from the folder st describes, for the next
 * write of the store. */
void host_store_put(const char *dir, const struct stat *st, const struct host_listing_view *l);

/* Writes the store when listings were put since it was read: a new file
 * beside the old, renamed over it. Failures leave the old one, and are
 * traced. */
void host_store_flush(void);

/* Whether folder times on a file system of this statfs type follow every
 * change to the folder (local file systems the kernel itself stamps). */
bool host_store_fs_reliable(unsigned long f_type);

#endif
