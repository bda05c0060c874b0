// The file layer: SQLite's default VFS wrapped file by file. Each call goes down to the default
// VFS; on the way the layer counts the call, fires the crash point, checks a database file's
// size once each time a connection takes its shared lock, and checks each database page written.
#include "storage/file_layer.h"

#include "storage/page_rules.h"
#include "storage/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace nnotes::detail {
namespace {

constexpr const char* layerName = "nnotes";
constexpr int largestPage = 65536;

// What every connection of the process passes through the layer: the counts, and the armed point.
struct Stream {
    std::atomic<long long> lockCycles{0};
    std::atomic<long long> writes{0};
    std::atomic<long long> syncs{0};
    std::atomic<long long> truncates{0};
    std::atomic<long long> deletes{0};
    std::atomic<long long> pagesChecked{0};
    std::atomic<long long> points{0};
    std::atomic<PointKind> armedKind{PointKind::any};
    std::atomic<long long> armedAt{0};
};
Stream stream;

// Counts an operation of this kind as a point of the stream (and in count, its kind's), and kills
// the process, before the operation is done, when it is the armed point.
void pass(PointKind kind, std::atomic<long long>& count) {
    const long long ofKind = ++count;
    const long long ofAll = ++stream.points;
    const long long armed = stream.armedAt;
    const PointKind armedKind = stream.armedKind;
    if (armed != 0 && armed == (armedKind == PointKind::any ? ofAll : ofKind) &&
        (armedKind == PointKind::any || armedKind == kind)) {
        kill(getpid(), SIGKILL);
    }
}

// An open file as SQLite holds it: the layer's part, then the default VFS's file.
struct LayerFile {
    sqlite3_file base;   // first: SQLite calls the layer's methods through it
    sqlite3_file* real;  // the default VFS's file, in the same allocation right after this
    bool database;       // a main database file: its size and its pages are checked
    int lock;            // the level of lock held on it
    bool sizeChecked;    // since the shared lock was taken
    // The size SQLite asked for under the shared lock, -1 when it has not since the lock last
    // changed: the size the first read under that lock finds.
    sqlite3_int64 sizeSeen;
    // The file's header as this file last read or wrote it, and the file's size when it was read
    // (-1 when written): read again when the size moves. Another process's save that keeps the
    // size changes nothing of it that the rules read (the page size, the reserved bytes, the
    // count).
    bool headerKnown;
    sqlite3_int64 headerAtSize;
    std::array<unsigned char, fileHeaderSize> header;
    unsigned char* image;  // room for a page as the file holds it, made at the first page write
    int imageSize;         // and as large as the largest page written since
};

LayerFile& of(sqlite3_file* file) {
    return *reinterpret_cast<LayerFile*>(file);
}

sqlite3_file* real(sqlite3_file* file) {
    return of(file).real;
}

// Reads the file's header into self.header, zeros past the file's end.
int readHeader(LayerFile& self) {
    self.header.fill(0);
    const int rc = self.real->pMethods->xRead(self.real, self.header.data(), fileHeaderSize, 0);
    self.headerKnown = rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ;
    self.headerAtSize = -1;
    return self.headerKnown ? SQLITE_OK : rc;
}

// SQLITE_CORRUPT when the database file is cut short; SQLITE_OK when it is not.
int checkFileSize(LayerFile& self) {
    sqlite3_int64 size = self.sizeSeen;
    if (size < 0) {
        if (const int rc = self.real->pMethods->xFileSize(self.real, &size); rc != SQLITE_OK) {
            return rc;
        }
    }
    if (!self.headerKnown || self.headerAtSize != size) {
        if (const int rc = readHeader(self); rc != SQLITE_OK) {
            return rc;
        }
        self.headerAtSize = size;
    }
    const auto got = static_cast<std::size_t>(std::min<sqlite3_int64>(size, fileHeaderSize));
    return checkSize({self.header.data(), got}, size).cutShort ? SQLITE_CORRUPT : SQLITE_OK;
}

// SQLITE_CORRUPT when a write of amount bytes at offset replaces a B-tree page, or puts one in,
// that breaks the page's rules; SQLITE_OK for any other write, and for one that changes nothing,
// as a rollback does where the page was never written.
int checkPageWrite(LayerFile& self, const unsigned char* data, int amount, sqlite3_int64 offset) {
    const bool wholePage = amount >= 512 && amount <= largestPage && (amount & (amount - 1)) == 0 &&
                           offset % amount == 0 && offset / amount < UINT32_MAX;
    if (!wholePage) {
        return SQLITE_OK;
    }
    const auto pageNumber = static_cast<std::uint32_t>(offset / amount + 1);
    sqlite3_file* file = self.real;
    if (self.imageSize < amount) {
        sqlite3_free(self.image);
        self.image = static_cast<unsigned char*>(sqlite3_malloc(amount));
        self.imageSize = self.image != nullptr ? amount : 0;
        if (self.image == nullptr) {
            return SQLITE_IOERR_NOMEM;
        }
    }
    int rc = file->pMethods->xRead(file, self.image, amount, offset);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) {
        return rc;
    }
    const bool replaces = rc == SQLITE_OK;  // else the page lies past the file's end
    const auto size = static_cast<std::size_t>(amount);
    if (replaces && std::memcmp(self.image, data, size) == 0) {
        return SQLITE_OK;
    }
    // Page 1 begins with the file's header; any other page is read by the header the file holds.
    if (pageNumber != 1 && !self.headerKnown) {
        if (rc = readHeader(self); rc != SQLITE_OK) {
            return rc;
        }
    }
    const auto headerOf = [&](const unsigned char* page) {
        return readFileHeader({pageNumber == 1 ? page : self.header.data(), fileHeaderSize});
    };
    const FileHeader written = headerOf(data);
    if (!written.valid) {
        return SQLITE_OK;
    }
    ++stream.pagesChecked;
    const bool broken =
        pageProblem({data, size}, pageNumber, written) != nullptr ||
        (replaces && pageProblem({self.image, size}, pageNumber, headerOf(self.image)) != nullptr);
    return broken ? SQLITE_CORRUPT : SQLITE_OK;
}

int layerClose(sqlite3_file* file) {
    LayerFile& self = of(file);
    const int rc = self.real->pMethods->xClose(self.real);
    sqlite3_free(self.image);
    self.image = nullptr;
    return rc;
}

int layerRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    LayerFile& self = of(file);
    // The first read under a shared lock comes after SQLite rolled back any hot journal, and
    // before it reads a page: the file is as its writers left it.
    if (self.database && self.lock == SQLITE_LOCK_SHARED && !self.sizeChecked) {
        if (const int rc = checkFileSize(self); rc != SQLITE_OK) {
            return rc;
        }
        self.sizeChecked = true;
    }
    return self.real->pMethods->xRead(self.real, buffer, amount, offset);
}

int layerWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    LayerFile& self = of(file);
    pass(PointKind::write, stream.writes);
    if (self.database) {
        const int rc =
            checkPageWrite(self, static_cast<const unsigned char*>(data), amount, offset);
        if (rc != SQLITE_OK) {
            return rc;
        }
    }
    const int rc = self.real->pMethods->xWrite(self.real, data, amount, offset);
    if (self.database && offset == 0 && amount >= static_cast<int>(fileHeaderSize)) {
        std::memcpy(self.header.data(), data, fileHeaderSize);
        self.headerKnown = rc == SQLITE_OK;
        self.headerAtSize = -1;
    }
    return rc;
}

int layerTruncate(sqlite3_file* file, sqlite3_int64 size) {
    pass(PointKind::truncate, stream.truncates);
    return real(file)->pMethods->xTruncate(real(file), size);
}

int layerSync(sqlite3_file* file, int flags) {
    pass(PointKind::sync, stream.syncs);
    return real(file)->pMethods->xSync(real(file), flags);
}

int layerFileSize(sqlite3_file* file, sqlite3_int64* size) {
    LayerFile& self = of(file);
    const int rc = self.real->pMethods->xFileSize(self.real, size);
    if (rc == SQLITE_OK && self.lock == SQLITE_LOCK_SHARED) {
        self.sizeSeen = *size;
    }
    return rc;
}

int layerLock(sqlite3_file* file, int level) {
    LayerFile& self = of(file);
    const int rc = self.real->pMethods->xLock(self.real, level);
    if (rc == SQLITE_OK) {
        if (self.lock == SQLITE_LOCK_NONE) {
            ++stream.lockCycles;
        }
        self.lock = level;
        self.sizeSeen = -1;
    }
    return rc;
}

int layerUnlock(sqlite3_file* file, int level) {
    LayerFile& self = of(file);
    const int rc = self.real->pMethods->xUnlock(self.real, level);
    self.lock = level;
    self.sizeSeen = -1;
    if (level == SQLITE_LOCK_NONE) {
        self.sizeChecked = false;
    }
    return rc;
}

int layerCheckReservedLock(sqlite3_file* file, int* reserved) {
    return real(file)->pMethods->xCheckReservedLock(real(file), reserved);
}

int layerFileControl(sqlite3_file* file, int op, void* arg) {
    return real(file)->pMethods->xFileControl(real(file), op, arg);
}

int layerSectorSize(sqlite3_file* file) {
    return real(file)->pMethods->xSectorSize(real(file));
}

int layerDeviceCharacteristics(sqlite3_file* file) {
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
}

int layerShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory) {
    return real(file)->pMethods->xShmMap(real(file), region, size, extend, memory);
}

int layerShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}

void layerShmBarrier(sqlite3_file* file) {
    real(file)->pMethods->xShmBarrier(real(file));
}

int layerShmUnmap(sqlite3_file* file, int deleteFlag) {
    return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
}

// No file is mapped into memory: every read goes through layerRead, which checks the size.
int layerFetch(sqlite3_file*, sqlite3_int64, int, void** pages) {
    *pages = nullptr;
    return SQLITE_OK;
}

int layerUnfetch(sqlite3_file*, sqlite3_int64, void*) {
    return SQLITE_OK;
}

// The layer's methods as each version of the method table has them: a file gets the version of
// the default VFS's file, so that SQLite asks of it only what that one can do.
constexpr sqlite3_io_methods methodsOf(int version) {
    return {version,
            layerClose,
            layerRead,
            layerWrite,
            layerTruncate,
            layerSync,
            layerFileSize,
            layerLock,
            layerUnlock,
            layerCheckReservedLock,
            layerFileControl,
            layerSectorSize,
            layerDeviceCharacteristics,
            version >= 2 ? layerShmMap : nullptr,
            version >= 2 ? layerShmLock : nullptr,
            version >= 2 ? layerShmBarrier : nullptr,
            version >= 2 ? layerShmUnmap : nullptr,
            version >= 3 ? layerFetch : nullptr,
            version >= 3 ? layerUnfetch : nullptr};
}
constexpr std::array<sqlite3_io_methods, 3> methods = {methodsOf(1), methodsOf(2), methodsOf(3)};

sqlite3_vfs* below(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int layerOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
              int* outFlags) {
    LayerFile& self = *new (file) LayerFile{};
    self.sizeSeen = -1;
    self.real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(LayerFile));
    self.real->pMethods = nullptr;
    self.database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    // A journal that is a directory opens for reading, and would fail its first read as though the
    // disk had; it is refused by a status of its own.
    struct stat info {};
    if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0 && name != nullptr && ::stat(name, &info) == 0 &&
        S_ISDIR(info.st_mode)) {
        return SQLITE_CANTOPEN_ISDIR;
    }
    const int rc = below(vfs)->xOpen(below(vfs), name, self.real, flags, outFlags);
    // SQLite closes a file whose methods are set, even after a failed open.
    if (self.real->pMethods != nullptr) {
        self.base.pMethods = &methods[std::clamp(self.real->pMethods->iVersion, 1, 3) - 1];
    }
    return rc;
}

int layerDelete(sqlite3_vfs* vfs, const char* name, int syncDirectory) {
    pass(PointKind::remove, stream.deletes);
    return below(vfs)->xDelete(below(vfs), name, syncDirectory);
}

int layerAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
    return below(vfs)->xAccess(below(vfs), name, flags, result);
}

int layerFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return below(vfs)->xFullPathname(below(vfs), name, size, out);
}

void* layerDlOpen(sqlite3_vfs* vfs, const char* name) {
    return below(vfs)->xDlOpen(below(vfs), name);
}

void layerDlError(sqlite3_vfs* vfs, int size, char* message) {
    below(vfs)->xDlError(below(vfs), size, message);
}

void (*layerDlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void) {
    return below(vfs)->xDlSym(below(vfs), library, symbol);
}

void layerDlClose(sqlite3_vfs* vfs, void* library) {
    below(vfs)->xDlClose(below(vfs), library);
}

int layerRandomness(sqlite3_vfs* vfs, int size, char* out) {
    return below(vfs)->xRandomness(below(vfs), size, out);
}

int layerSleep(sqlite3_vfs* vfs, int microseconds) {
    return below(vfs)->xSleep(below(vfs), microseconds);
}

int layerCurrentTime(sqlite3_vfs* vfs, double* now) {
    return below(vfs)->xCurrentTime(below(vfs), now);
}

int layerGetLastError(sqlite3_vfs* vfs, int size, char* message) {
    return below(vfs)->xGetLastError(below(vfs), size, message);
}

int layerCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
    return below(vfs)->xCurrentTimeInt64(below(vfs), now);
}

// The layer over base: version 2, so that SQLite asks it for the time as an integer and nothing of
// the system calls, which are base's to hand out.
sqlite3_vfs layerOver(sqlite3_vfs* base) {
    sqlite3_vfs vfs{};
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(LayerFile)) + base->szOsFile;
    vfs.mxPathname = base->mxPathname;
    vfs.zName = layerName;
    vfs.pAppData = base;
    vfs.xOpen = layerOpen;
    vfs.xDelete = layerDelete;
    vfs.xAccess = layerAccess;
    vfs.xFullPathname = layerFullPathname;
    vfs.xDlOpen = layerDlOpen;
    vfs.xDlError = layerDlError;
    vfs.xDlSym = layerDlSym;
    vfs.xDlClose = layerDlClose;
    vfs.xRandomness = layerRandomness;
    vfs.xSleep = layerSleep;
    vfs.xCurrentTime = layerCurrentTime;
    vfs.xGetLastError = layerGetLastError;
    vfs.xCurrentTimeInt64 = layerCurrentTimeInt64;
    return vfs;
}

}  // namespace

const char* fileLayerName() {
    static std::mutex registering;
    static bool registered = false;
    static sqlite3_vfs layer{};
    const std::lock_guard<std::mutex> lock(registering);
    if (!registered) {
        int rc = sqlite3_initialize();
        sqlite3_vfs* base = rc == SQLITE_OK ? sqlite3_vfs_find(nullptr) : nullptr;
        if (base != nullptr && base->iVersion >= 2) {
            layer = layerOver(base);
            rc = sqlite3_vfs_register(&layer, 0);
        } else if (rc == SQLITE_OK) {
            rc = SQLITE_ERROR;
        }
        if (rc != SQLITE_OK) {
            throw StorageError(statusFor(rc, status::writeFailed),
                               std::string("cannot set up the file layer: ") + sqlite3_errstr(rc));
        }
        registered = true;
    }
    return layerName;
}

FileCounts fileCounts() {
    FileCounts counts;
    counts.lockCycles = stream.lockCycles;
    counts.writes = stream.writes;
    counts.syncs = stream.syncs;
    counts.truncates = stream.truncates;
    counts.deletes = stream.deletes;
    counts.pagesChecked = stream.pagesChecked;
    return counts;
}

void resetFileLayer(CrashPoint point) {
    for (std::atomic<long long>* count :
         {&stream.lockCycles, &stream.writes, &stream.syncs, &stream.truncates, &stream.deletes,
          &stream.pagesChecked, &stream.points}) {
        *count = 0;
    }
    stream.armedKind = point.kind;
    stream.armedAt = point.n;
}

}  // namespace nnotes::detail
