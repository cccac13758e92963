#pragma once
// The files the store keeps a person's conversations in, and who may touch
// them: the private folder (found by its real path, owned by this user, open
// to nobody else), the random key that names the account files, each
// database file and its side files (owned by this user, writable by nobody
// else; a loose mode of an own file is tightened), and the lock that lets
// one process at a time write an account's database. Internal to the store.

#include <QByteArray>
#include <QString>

namespace vesk::store {

// Why a file or folder of the store was not used.
enum class FileRefusal {
    none,
    foreignOwner,     // owned by another account
    openToOthers,     // writable by other accounts (or the mode cannot be tightened)
    symlink,          // the file itself is a symbolic link
    notRegular,       // a folder, device or socket where a file belongs
    cannotCreate,     // the folder or file could not be made (no space, no access)
};

struct FileCheck {
    FileRefusal refusal = FileRefusal::none;
    QString detail; // technical, for the log; names no account
    bool ok() const { return refusal == FileRefusal::none; }
};

// Creates the folder (0700) when it is missing and gives back its real path
// in `realPath`: a symbolic link above it (a /home or XDG data folder that is
// a link, common on real machines) is resolved once here, so later opens see
// no link at all. A folder owned by another account is refused; an own
// folder that others can read or enter is tightened to 0700.
FileCheck preparePrivateFolder(const QString &folder, QString &realPath);

// Checks an existing file of the store: not a link, a regular file, owned by
// this account, writable by nobody else; readable by others is tightened to
// 0600. A missing file passes (with exists false).
FileCheck checkPrivateFile(const QString &path, bool *exists = nullptr);

// Creates the file 0600 unless it exists; an existing one must pass
// checkPrivateFile. SQLite gives a database's WAL and shared-memory files the
// mode of the database file, so they come out private too.
FileCheck ensurePrivateFile(const QString &path);

// The database and every side file SQLite may open beside it.
FileCheck checkDatabaseFiles(const QString &databasePath);

// The random key that names the account files of the folder, made on first
// use. An existing key file must pass checkPrivateFile: a key planted by
// someone else would let them know (or choose) the file names.
QByteArray folderKey(const QString &folder, FileCheck &check);
// The key if there is one (and it passes the check); empty otherwise.
QByteArray existingFolderKey(const QString &folder);

bool syncFolder(const QString &folder);

// An exclusive lock on one account's database, held while the object lives
// (a lock file beside the database; the kernel releases it when the process
// ends, so a crash never leaves it held).
class AccountLock {
public:
    enum class State { held, heldElsewhere, failed };
    explicit AccountLock(const QString &databasePath);
    ~AccountLock();
    AccountLock(const AccountLock &) = delete;
    AccountLock &operator=(const AccountLock &) = delete;

    State state() const { return state_; }
    const FileCheck &check() const { return check_; }
    static QString lockPath(const QString &databasePath);

private:
    QString path_;
    int fd_ = -1;
    State state_ = State::failed;
    FileCheck check_;
};

} // namespace vesk::store
