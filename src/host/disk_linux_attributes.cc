// Linux's attributes of a file beyond its bytes: the owner, the extended
// attributes (its ACL among them) and the inode flags a new master takes
// from the master, and the program's own notes.

#include "host/disk.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

#include "host/disk_linux.h"

namespace {

bool IsMember(gid_t group) {
  if (group == getegid()) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(count);
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[i] == group) return true;
  return false;
}

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kNotePrefix[] = "user.swapwell.";  // SetNote's

// The attribute of the note that describes one run, not the file.
bool IsRunNote(const char* name) {
  size_t prefix = strlen(kNotePrefix);
  return strncmp(name, kNotePrefix, prefix) == 0 && strcmp(name + prefix, kRunNote) == 0;
}

// Whether `fd` carries an attribute of the namespaces only a privileged
// process may set.
bool HasPrivilegedAttribute(int fd) {
  ssize_t size = flistxattr(fd, nullptr, 0);
  if (size <= 0) return false;
  std::vector<char> names(size);
  size = flistxattr(fd, names.data(), names.size());
  for (ssize_t at = 0; at < size; at += strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    if (strncmp(name, "security.", 9) == 0 || strncmp(name, "trusted.", 8) == 0) return true;
  }
  return false;
}

// The inode flags a file's owner may set and the new master keeps. Not
// immutable or append only: those need a privilege and stop the rename
// anyway.
constexpr int kOwnersFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                             FS_NOATIME_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_NOCOMP_FL;

}  // namespace

bool CopyInodeFlags(int from, int to, std::string* reason) {
  int flags = 0;
  if (ioctl(from, FS_IOC_GETFLAGS, &flags) != 0)
    return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL || Fail(reason);
  int kept = flags & kOwnersFlags;
  int current = 0;
  if (ioctl(to, FS_IOC_GETFLAGS, &current) != 0) return kept == 0 || Fail(reason);
  int wanted = (current & ~kOwnersFlags) | kept;
  if (wanted != current && ioctl(to, FS_IOC_SETFLAGS, &wanted) != 0) return Fail(reason);
  return true;
}

bool CopyExtendedAttributes(int from, int to, std::string* reason) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size < 0) return errno == ENOTSUP || Fail(reason);
  std::vector<char> names(size);
  size = flistxattr(from, names.data(), names.size());
  if (size < 0) return Fail(reason);
  bool hasAcl = false;
  for (ssize_t at = 0; at < size;) {
    const char* name = names.data() + at;
    at += strlen(name) + 1;
    hasAcl = hasAcl || strcmp(name, kAccessAcl) == 0;
    if (IsRunNote(name)) continue;
    ssize_t length = fgetxattr(from, name, nullptr, 0);
    if (length < 0) return Fail(reason);
    std::vector<char> value(length);
    length = fgetxattr(from, name, value.data(), value.size());
    if (length < 0 || fsetxattr(to, name, value.data(), length, 0) != 0) return Fail(reason);
  }
  if (!hasAcl && fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
    return Fail(reason);
  return true;
}

bool MayGiveOwnerOf(HostFile file) {
  struct stat info;
  if (fstat(Descriptor(file), &info) != 0) return false;
  if (geteuid() == 0) return true;
  return info.st_uid == geteuid() && IsMember(info.st_gid) &&
         !HasPrivilegedAttribute(Descriptor(file));
}

bool SetNote(HostFile file, const std::string& name, const std::string& value,
             std::string* reason) {
  std::string attribute = kNotePrefix + name;
  if (fsetxattr(Descriptor(file), attribute.c_str(), value.data(), value.size(), 0) != 0)
    return Fail(reason);
  return true;
}

NoteRead ReadNote(HostFile file, const std::string& name, std::string* value, std::string* reason) {
  std::string attribute = kNotePrefix + name;
  for (;;) {
    ssize_t size = fgetxattr(Descriptor(file), attribute.c_str(), nullptr, 0);
    if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) return NoteRead::kNone;
    if (size < 0) return Fail(reason), NoteRead::kFailed;
    value->assign(size, '\0');
    ssize_t got = fgetxattr(Descriptor(file), attribute.c_str(), value->data(), value->size());
    if (got >= 0) {
      value->resize(got);
      return NoteRead::kFound;
    }
    if (errno != ERANGE) return Fail(reason), NoteRead::kFailed;  // it grew meanwhile: again
  }
}

bool RemoveNote(HostFile file, const std::string& name, std::string* reason) {
  std::string attribute = kNotePrefix + name;
  if (fremovexattr(Descriptor(file), attribute.c_str()) != 0 && errno != ENODATA &&
      errno != ENOTSUP)
    return Fail(reason);
  return true;
}
