// The stand-in's file layer: a SQLite VFS over the default one, the one place where the stand-in
// meets the file system under SQLite. Every connection the stand-in opens reads and writes its
// files through it. It refuses to write a B-tree page that breaks the page's own rules, or to
// overwrite one that does; it refuses a database file cut short before a page of it is read; it
// counts what the stats file reports; and, for the crash test, it kills the process at a chosen
// write, sync, truncate or delete. The code above it carries no hook for any of this.
#pragma once

#include "nnotes/types.h"

namespace nnotes::detail {

// The file operations that are points of a run's stream; `any` counts them all.
enum class PointKind { any, write, sync, truncate, remove };

// The crash test's point: the process kills itself as it is about to do the n-th operation of the
// kind (counted from the layer's last reset); n == 0 names none.
struct CrashPoint {
    PointKind kind = PointKind::any;
    long long n = 0;
};

// The name to open a connection's files with. Registers the layer with SQLite at the first call;
// throws StorageError when SQLite cannot take it.
const char* fileLayerName();

// What the layer has seen since its last reset.
FileCounts fileCounts();
// Starts the counts again and arms point (none for n == 0).
void resetFileLayer(CrashPoint point = {});

}  // namespace nnotes::detail
