/*
 * The single shim copies the default VFS's function table, then puts its own open function and
 * file methods in place. Each file SQLite opens through it is a small header followed by the
 * default VFS's own file object, and the methods forward from one to the other. Only writes, syncs
 * and memory mapping behave differently, steered by atomics that a test may change while databases
 * are open. Install it before opening the databases to be observed, since files already open keep
 * their old methods.
 */
#pragma once
// A VFS over the system's default one that counts the bytes SQLite writes
// and can refuse writes as a full disk would (SQLITE_FULL). Registered as
// the default VFS, so code that opens databases the ordinary way goes
// through it. For tests and benchmarks only.

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace vesk::testing {

class ShimVfs {
public:
    // The first call builds and registers the shim, later ones return the same object. Being
    // static, it keeps the structures SQLite points to valid after registration.
    static ShimVfs &install()
    {
        static ShimVfs shim;
        return shim;
    }
    std::atomic<long long> bytesWritten{0};
    std::atomic<bool> diskFull{false};
    // Only to fill large databases quickly before measuring; never while measuring.
    std::atomic<bool> skipSync{false};

private:
    // `base` must stay the first member: SQLite only knows the sqlite3_file pointer, and self()
    // casts it back.
    struct File {
        sqlite3_file base;
        sqlite3_file *real;
    };
    static File *self(sqlite3_file *f) { return reinterpret_cast<File *>(f); }
    static sqlite3_file *real(sqlite3_file *f) { return self(f)->real; }
    static ShimVfs *shim() { return &install(); }

    sqlite3_vfs vfs_{};
    sqlite3_vfs *under_ = nullptr;
    sqlite3_io_methods methods_{};

    ShimVfs()
    {
        // Has to be looked up before registering; afterwards the default would be the shim itself
        // and calls would recurse.
        under_ = sqlite3_vfs_find(nullptr);
        vfs_ = *under_;
        vfs_.zName = "vesk-shim";
        // SQLite allocates this many bytes per file, so it must cover both the header and the real
        // file object behind it.
        vfs_.szOsFile = int(sizeof(File)) + under_->szOsFile;
        vfs_.pAppData = this;
        vfs_.xOpen = &ShimVfs::open;
        // Version 3 promises SQLite the shared-memory and fetch methods, so all of those slots
        // must be filled below.
        methods_.iVersion = 3;
        methods_.xClose = [](sqlite3_file *f) {
            const int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
            return rc;
        };
        methods_.xRead = [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) {
            return real(f)->pMethods->xRead(real(f), b, n, o);
        };
        methods_.xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
            // Checked before the real write, so a refused write changes neither the file nor the
            // count.
            if (shim()->diskFull.load())
                return SQLITE_FULL;
            const int rc = real(f)->pMethods->xWrite(real(f), b, n, o);
            if (rc == SQLITE_OK)
                shim()->bytesWritten += n;
            return rc;
        };
        methods_.xTruncate = [](sqlite3_file *f, sqlite3_int64 s) { return real(f)->pMethods->xTruncate(real(f), s); };
        methods_.xSync = [](sqlite3_file *f, int flags) {
            return shim()->skipSync.load() ? SQLITE_OK : real(f)->pMethods->xSync(real(f), flags);
        };
        methods_.xFileSize = [](sqlite3_file *f, sqlite3_int64 *s) { return real(f)->pMethods->xFileSize(real(f), s); };
        methods_.xLock = [](sqlite3_file *f, int l) { return real(f)->pMethods->xLock(real(f), l); };
        methods_.xUnlock = [](sqlite3_file *f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
        methods_.xCheckReservedLock = [](sqlite3_file *f, int *r) {
            return real(f)->pMethods->xCheckReservedLock(real(f), r);
        };
        methods_.xFileControl = [](sqlite3_file *f, int op, void *a) {
            return real(f)->pMethods->xFileControl(real(f), op, a);
        };
        methods_.xSectorSize = [](sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); };
        methods_.xDeviceCharacteristics = [](sqlite3_file *f) {
            return real(f)->pMethods->xDeviceCharacteristics(real(f));
        };
        methods_.xShmMap = [](sqlite3_file *f, int pg, int sz, int ext, void volatile **p) {
            return real(f)->pMethods->xShmMap(real(f), pg, sz, ext, p);
        };
        methods_.xShmLock = [](sqlite3_file *f, int o, int n, int fl) {
            return real(f)->pMethods->xShmLock(real(f), o, n, fl);
        };
        methods_.xShmBarrier = [](sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); };
        methods_.xShmUnmap = [](sqlite3_file *f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); };
        // A null pointer with SQLITE_OK means no mapping is available, so SQLite falls back to
        // xRead.
        methods_.xFetch = [](sqlite3_file *f, sqlite3_int64 o, int n, void **p) {
            *p = nullptr;
            (void)f;
            (void)o;
            (void)n;
            return SQLITE_OK;
        };
        methods_.xUnfetch = [](sqlite3_file *f, sqlite3_int64 o, void *p) {
            (void)f;
            (void)o;
            (void)p;
            return SQLITE_OK;
        };
        // The 1 makes it the default VFS.
        sqlite3_vfs_register(&vfs_, 1);
    }

    static int open(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
    {
        auto *me = static_cast<ShimVfs *>(vfs->pAppData);
        File *f = self(file);
        std::memset(f, 0, sizeof(File));
        f->real = reinterpret_cast<sqlite3_file *>(f + 1);
        // The default VFS gets its own structure, not the shim's, whose pAppData and size differ.
        // The real file starts right after the header.
        const int rc = me->under_->xOpen(me->under_, name, f->real, flags, outFlags);
        // Methods are set even on failure when the real file has some, so xClose is called.
        f->base.pMethods = f->real->pMethods ? &me->methods_ : nullptr;
        return rc;
    }
};

} // namespace vesk::testing
