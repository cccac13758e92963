#include "vesk_gpt_app/store/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#ifdef __linux__
#include <sys/fsuid.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::store {

namespace {

constexpr qsizetype kKeyBytes = 32;
constexpr auto kKeyFile = ".folder-key";

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// The identity the kernel checks file access with: the effective user, or
// on Linux a filesystem identity a privileged caller took on for a while.
uid_t accessingUser()
{
#ifdef __linux__
    return uid_t(::setfsuid(uid_t(-1)));
#else
    return ::geteuid();
#endif
}

FileCheck refused(FileRefusal why, const QString &what, const QString &path)
{
    return {why, QStringLiteral("%1: %2").arg(what, QFileInfo(path).fileName())};
}

FileCheck errnoRefusal(const QString &what, const QString &path)
{
    const int error = errno;
    return {FileRefusal::cannotCreate,
            QStringLiteral("%1 %2: %3").arg(what, QFileInfo(path).fileName(), QString::fromLocal8Bit(strerror(error)))};
}

// The rule for a file the store is about to trust, applied to what an open
// descriptor refers to, so nothing can be swapped in between.
FileCheck checkDescriptor(int fd, const QString &path)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errnoRefusal(QStringLiteral("cannot read the mode of"), path);
    if (!S_ISREG(st.st_mode))
        return refused(FileRefusal::notRegular, QStringLiteral("not a regular file"), path);
    if (st.st_uid != accessingUser())
        return refused(FileRefusal::foreignOwner, QStringLiteral("owned by another account"), path);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refused(FileRefusal::openToOthers, QStringLiteral("writable by other accounts"), path);
    // Left readable by an older run or a copy: ours, so made private again.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0600) != 0)
        return refused(FileRefusal::openToOthers, QStringLiteral("cannot make private"), path);
    return {};
}

QByteArray readKeyFrom(const QString &path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};
    QByteArray key;
    if (checkDescriptor(fd, path).ok()) {
        key.resize(kKeyBytes + 1);
        const ssize_t n = ::read(fd, key.data(), size_t(key.size()));
        key.resize(n > 0 ? qsizetype(n) : 0);
    }
    ::close(fd);
    return key;
}

} // namespace

FileCheck checkPrivateFile(const QString &path, bool *exists)
{
    if (exists)
        *exists = false;
    // Non-blocking: a fifo planted under a database name must not hang the open.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (::lstat(native(path).constData(), &st) != 0)
            return error == ENOENT ? FileCheck{} : errnoRefusal(QStringLiteral("cannot open"), path);
        if (exists)
            *exists = true;
        if (S_ISLNK(st.st_mode))
            return refused(FileRefusal::symlink, QStringLiteral("a symbolic link"), path);
        if (st.st_uid != accessingUser())
            return refused(FileRefusal::foreignOwner, QStringLiteral("owned by another account"), path);
        errno = error;
        return errnoRefusal(QStringLiteral("cannot open"), path);
    }
    if (exists)
        *exists = true;
    FileCheck check = checkDescriptor(fd, path);
    ::close(fd);
    return check;
}

FileCheck ensurePrivateFile(const QString &path)
{
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno != EEXIST)
        return errnoRefusal(QStringLiteral("cannot create"), path);
    // "Already there" is only as good as what is there.
    return checkPrivateFile(path);
}

FileCheck checkDatabaseFiles(const QString &databasePath)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        FileCheck check = checkPrivateFile(databasePath + QLatin1String(suffix));
        if (!check.ok())
            return check;
    }
    return {};
}

FileCheck preparePrivateFolder(const QString &folder, QString &realPath)
{
    realPath.clear();
    const QByteArray path = native(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        // The parents are the person's own folders (the XDG data folder):
        // made with the usual mode; only the last one is private.
        if (errno != ENOENT || !QDir().mkpath(QFileInfo(folder).absolutePath()) ||
            (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST))
            return errnoRefusal(QStringLiteral("cannot create the folder"), folder);
    }
    char resolved[PATH_MAX];
    if (!::realpath(path.constData(), resolved))
        return errnoRefusal(QStringLiteral("cannot resolve the folder"), folder);
    const int fd = ::open(resolved, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errnoRefusal(QStringLiteral("cannot open the folder"), folder);
    struct stat st {};
    FileCheck check;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        check = refused(FileRefusal::notRegular, QStringLiteral("not a folder"), folder);
    } else if (st.st_uid != accessingUser()) {
        check = refused(FileRefusal::foreignOwner, QStringLiteral("folder owned by another account"), folder);
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
        // The owner's own bits stay: a folder the person made read-only stays so.
        check = refused(FileRefusal::openToOthers, QStringLiteral("cannot make the folder private"), folder);
    }
    ::close(fd);
    if (check.ok())
        realPath = QFile::decodeName(resolved);
    return check;
}

bool syncFolder(const QString &folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

QByteArray existingFolderKey(const QString &folder)
{
    const QByteArray key = readKeyFrom(folder + QLatin1Char('/') + QLatin1String(kKeyFile));
    return key.size() == kKeyBytes ? key : QByteArray();
}

// Written to a temporary file, synced, then linked into place: a crash never
// leaves a half key, and of two processes starting together both end up with
// the same one.
QByteArray folderKey(const QString &folder, FileCheck &check)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(kKeyFile);
    bool exists = false;
    check = checkPrivateFile(path, &exists);
    if (!check.ok())
        return {};
    QByteArray key = exists ? readKeyFrom(path) : QByteArray();
    if (key.size() == kKeyBytes)
        return key;
    key.resize(kKeyBytes);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), kKeyBytes / 4);
    const QString tmp = path + QStringLiteral(".%1.tmp").arg(::getpid());
    const QByteArray nativeTmp = native(tmp);
    const int fd = ::open(nativeTmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        check = errnoRefusal(QStringLiteral("cannot create"), tmp);
        return {};
    }
    const bool written = ::write(fd, key.constData(), size_t(key.size())) == key.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        check = errnoRefusal(QStringLiteral("cannot write"), tmp);
        ::unlink(nativeTmp.constData());
        return {};
    }
    const QByteArray nativePath = native(path);
    // An existing file shorter than a key can only be one a crash cut before
    // it was ever used (nothing is named with a key before it is synced).
    if (::link(nativeTmp.constData(), nativePath.constData()) != 0) {
        if (errno != EEXIST || readKeyFrom(path).size() == kKeyBytes) {
            ::unlink(nativeTmp.constData());
            check = checkPrivateFile(path);
            key = check.ok() ? readKeyFrom(path) : QByteArray();
            if (check.ok() && key.size() != kKeyBytes)
                check = refused(FileRefusal::cannotCreate, QStringLiteral("cannot keep the key"), path);
            return key.size() == kKeyBytes ? key : QByteArray();
        }
        if (::rename(nativeTmp.constData(), nativePath.constData()) != 0) {
            check = errnoRefusal(QStringLiteral("cannot replace"), path);
            ::unlink(nativeTmp.constData());
            return {};
        }
    } else {
        ::unlink(nativeTmp.constData());
    }
    syncFolder(folder);
    return key;
}

QString AccountLock::lockPath(const QString &databasePath) { return databasePath + QStringLiteral(".lock"); }

AccountLock::AccountLock(const QString &databasePath) : path_(lockPath(databasePath))
{
    // A second try covers a lock file removed (with the account's files)
    // between our open and our lock.
    for (int attempt = 0; attempt < 2; ++attempt) {
        check_ = ensurePrivateFile(path_);
        if (!check_.ok())
            return;
        fd_ = ::open(native(path_).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) {
            check_ = errnoRefusal(QStringLiteral("cannot open"), path_);
            return;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const bool elsewhere = errno == EWOULDBLOCK;
            if (!elsewhere)
                check_ = errnoRefusal(QStringLiteral("cannot lock"), path_);
            ::close(fd_);
            fd_ = -1;
            state_ = elsewhere ? State::heldElsewhere : State::failed;
            return;
        }
        struct stat held {}, named {};
        if (::fstat(fd_, &held) == 0 && ::stat(native(path_).constData(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            state_ = State::held;
            return;
        }
        ::close(fd_);
        fd_ = -1;
    }
    check_ = refused(FileRefusal::cannotCreate, QStringLiteral("the lock file keeps changing"), path_);
}

AccountLock::~AccountLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace vesk::store
