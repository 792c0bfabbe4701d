// Replacing a file with QSaveFile without taking it from its owner.
#pragma once

#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QString>

#include <sys/stat.h>
#include <unistd.h>

// QSaveFile writes a new file and renames it over the old one, so the file
// would belong to whoever wrote it: another user's file that this user may
// write (mode 0666, or root writing a user's file) would change hands. Call
// after `file` was opened: the new file takes the old one's owner and group.
// False, with `reason` set, when the owner cannot be kept (another user's
// file, written by a user who is not root); the group is kept where it can be,
// as editors do.
inline bool keepsOwner(QSaveFile* file, QString* reason)
{
    struct stat old{};
    if (::stat(QFile::encodeName(file->fileName()).constData(), &old) != 0)
        return true; // a new file: it is this user's
    struct stat fresh{};
    if (::fstat(file->handle(), &fresh) != 0 || (fresh.st_uid == old.st_uid && fresh.st_gid == old.st_gid))
        return true;
    if (::fchown(file->handle(), old.st_uid, old.st_gid) == 0 || fresh.st_uid == old.st_uid)
        return true;
    *reason = QStringLiteral("it belongs to another user (uid %1), and replacing it would make it this user's")
                  .arg(old.st_uid);
    return false;
}
