// Wire layouts shared by the crash server and the watched process.
//
// The watched process writes these structures into its own memory (exception record, context,
// the pointer pair) and into the shared section (CrashRequestBlock); the server reads them from
// outside. All are little-endian and keep the x64 Windows layouts, so one server reads requests
// from clients on either platform. Nothing here depends on the platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crashsrv {

constexpr uint32_t kProtocolVersion = 1;
constexpr size_t kProcessNameChars = 64;

// The shared section's content: 152 bytes.
struct CrashRequestBlock {
  uint32_t protocolVersion;                 // must be kProtocolVersion; set before the server starts
  uint32_t threadId;                        // faulting thread
  uint64_t exceptionPointers;               // address in the target of an ExceptionPointers record
  uint32_t fullMemory;                      // nonzero: dump all readable writable memory
  uint16_t processName[kProcessNameChars];  // UTF-16, zero-terminated when shorter
  uint32_t padding;
};
static_assert(sizeof(CrashRequestBlock) == 152, "CrashRequestBlock is 152 bytes");
static_assert(offsetof(CrashRequestBlock, protocolVersion) == 0, "protocolVersion at 0");
static_assert(offsetof(CrashRequestBlock, threadId) == 4, "threadId at 4");
static_assert(offsetof(CrashRequestBlock, exceptionPointers) == 8, "exceptionPointers at 8");
static_assert(offsetof(CrashRequestBlock, fullMemory) == 16, "fullMemory at 16");
static_assert(offsetof(CrashRequestBlock, processName) == 20, "processName at 20");
static_assert(offsetof(CrashRequestBlock, padding) == 148, "padding at 148");

// Two addresses in the target: its exception record, then its thread context.
struct ExceptionPointers {
  uint64_t exceptionRecord;
  uint64_t contextRecord;
};
static_assert(sizeof(ExceptionPointers) == 16, "ExceptionPointers is 16 bytes");

constexpr size_t kExceptionMaxParameters = 15;

// The x64 exception record: 152 bytes.
struct ExceptionRecord {
  uint32_t exceptionCode;
  uint32_t exceptionFlags;
  uint64_t exceptionRecord;  // chained record, 0 here
  uint64_t exceptionAddress;
  uint32_t numberParameters;
  uint32_t unusedAlignment;
  uint64_t exceptionInformation[kExceptionMaxParameters];
};
static_assert(sizeof(ExceptionRecord) == 152, "ExceptionRecord is 152 bytes");
static_assert(offsetof(ExceptionRecord, exceptionCode) == 0, "code at 0");
static_assert(offsetof(ExceptionRecord, exceptionAddress) == 16, "address at 16");
static_assert(offsetof(ExceptionRecord, exceptionInformation) == 32, "parameters at 32");

// The x64 thread context: 1,232 bytes, 16-byte aligned. FltSave is the FXSAVE image.
struct alignas(16) X64Context {
  uint64_t p1Home, p2Home, p3Home, p4Home, p5Home, p6Home;
  uint32_t contextFlags;
  uint32_t mxCsr;
  uint16_t segCs, segDs, segEs, segFs, segGs, segSs;
  uint32_t eFlags;
  uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
  uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip;
  uint8_t fltSave[512];
  uint8_t vectorRegister[26 * 16];
  uint64_t vectorControl;
  uint64_t debugControl;
  uint64_t lastBranchToRip;
  uint64_t lastBranchFromRip;
  uint64_t lastExceptionToRip;
  uint64_t lastExceptionFromRip;
};
static_assert(sizeof(X64Context) == 1232, "X64Context is 1,232 bytes");
static_assert(offsetof(X64Context, contextFlags) == 0x30, "ContextFlags at 0x30");
static_assert(offsetof(X64Context, eFlags) == 0x44, "EFlags at 0x44");
static_assert(offsetof(X64Context, rax) == 0x78, "Rax at 0x78");
static_assert(offsetof(X64Context, rsp) == 0x98, "Rsp at 0x98");
static_assert(offsetof(X64Context, rbp) == 0xA0, "Rbp at 0xA0");
static_assert(offsetof(X64Context, rip) == 0xF8, "Rip at 0xF8");
static_assert(offsetof(X64Context, fltSave) == 0x100, "FltSave at 0x100");
static_assert(offsetof(X64Context, vectorControl) == 0x4A0, "VectorControl at 0x4A0");

// Context flags: the AMD64 bit plus the register groups a context carries.
constexpr uint32_t kContextAmd64 = 0x00100000;
constexpr uint32_t kContextControl = kContextAmd64 | 0x1;
constexpr uint32_t kContextInteger = kContextAmd64 | 0x2;
constexpr uint32_t kContextSegments = kContextAmd64 | 0x4;
constexpr uint32_t kContextFloatingPoint = kContextAmd64 | 0x8;
constexpr uint32_t kContextFull = kContextControl | kContextInteger | kContextSegments | kContextFloatingPoint;

// Exception codes a client reports.
constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
constexpr uint32_t kExceptionInPageError = 0xC0000006;
constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
constexpr uint32_t kExceptionNoncontinuable = 0xC0000025;
constexpr uint32_t kExceptionFltDivideByZero = 0xC000008E;
constexpr uint32_t kExceptionFltInexactResult = 0xC000008F;
constexpr uint32_t kExceptionFltInvalidOperation = 0xC0000090;
constexpr uint32_t kExceptionFltOverflow = 0xC0000091;
constexpr uint32_t kExceptionFltUnderflow = 0xC0000093;
constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094;
constexpr uint32_t kExceptionIntOverflow = 0xC0000095;
constexpr uint32_t kExceptionPrivilegedInstruction = 0xC0000096;
constexpr uint32_t kExceptionStackOverflow = 0xC00000FD;
constexpr uint32_t kExceptionBreakpoint = 0x80000003;
constexpr uint32_t kExceptionSingleStep = 0x80000004;

}  // namespace crashsrv
