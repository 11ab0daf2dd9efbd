// Which file systems' folder times the kept listings rely on: those the
// kernel stamps itself on every change. A network, user-space or overlay
// file system's folder is read on every run.

#include <hosted/listing_store.h>

#include <gtest/gtest.h>

#include <linux/magic.h>

namespace {

TEST(ListingStore, TrustsOnlyLocalFileSystemsFolderTimes)
{
    const struct {
        const char *name;
        unsigned long type;
        bool reliable;
    } cases[] = {
        {"ext2/ext3/ext4", EXT4_SUPER_MAGIC, true},
        {"xfs", XFS_SUPER_MAGIC, true},
        {"btrfs", BTRFS_SUPER_MAGIC, true},
        {"tmpfs", TMPFS_MAGIC, true},
        {"f2fs", F2FS_SUPER_MAGIC, true},
        {"nfs", NFS_SUPER_MAGIC, false},
        {"smb", SMB_SUPER_MAGIC, false},
        {"cifs", 0xff534d42ul, false},
        {"smb2", 0xfe534d42ul, false},
        {"fuse", 0x65735546ul, false},
        {"overlay", OVERLAYFS_SUPER_MAGIC, false},
        {"9p", V9FS_MAGIC, false},
        {"ceph", 0x00c36400ul, false},
        {"afs", AFS_SUPER_MAGIC, false},
        {"squashfs", SQUASHFS_MAGIC, false},
        {"proc", PROC_SUPER_MAGIC, false},
        {"unknown", 0x12345678ul, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_store_fs_reliable(c.type), c.reliable) << c.name;
}

}  // namespace
