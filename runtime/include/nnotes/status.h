// The stand-in's own status codes, for the tools and tests that name them.
#pragma once

#include "notes_runtime.h"

namespace nnotes::status {

// These two take their values from the runtime's own header, so a change there carries over here.
// The rest are literals, and being constexpr all of them can serve as case labels.
inline constexpr nnStatus itemAbsent = nnStatusItemAbsent;
inline constexpr nnStatus designNotFound = nnStatusTryPlainLookup;
// From here the codes run in hexadecimal without a gap, 0x1101 to 0x1119, which makes 25: 0x1109
// is followed by 0x110A, and 0x110F by 0x1110. A code added at the end takes 0x111A.
inline constexpr nnStatus fileMissing = 0x1101;
inline constexpr nnStatus notADatabase = 0x1102;
inline constexpr nnStatus damaged = 0x1103;
inline constexpr nnStatus unreadable = 0x1104;
inline constexpr nnStatus pathTooLong = 0x1105;
inline constexpr nnStatus readOnly = 0x1106;
inline constexpr nnStatus conflict = 0x1107;
inline constexpr nnStatus busy = 0x1108;
inline constexpr nnStatus badHandle = 0x1109;
inline constexpr nnStatus noteMissing = 0x110A;
inline constexpr nnStatus notAnAgent = 0x110B;
inline constexpr nnStatus writeFailed = 0x110C;
inline constexpr nnStatus badFaultPlan = 0x110D;
inline constexpr nnStatus noMemory = 0x110E;
inline constexpr nnStatus isDirectory = 0x110F;
inline constexpr nnStatus badArgument = 0x1110;
// This and the next four follow the settings for data, trace, log, stats and crash point; the
// fault plan's code stands apart at 0x110D.
inline constexpr nnStatus noDataDir = 0x1111;
inline constexpr nnStatus traceUnusable = 0x1112;
inline constexpr nnStatus logUnusable = 0x1113;
inline constexpr nnStatus statsUnusable = 0x1114;
inline constexpr nnStatus badCrashPoint = 0x1115;
inline constexpr nnStatus readFailed = 0x1116;
inline constexpr nnStatus tooBig = 0x1117;
inline constexpr nnStatus journalIsDirectory = 0x1118;
inline constexpr nnStatus sqliteSetUp = 0x1119;

}  // namespace nnotes::status
