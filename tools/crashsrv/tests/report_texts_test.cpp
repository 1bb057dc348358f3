/*
 * Checks the text helpers that turn crash data into report text: exception codes to names,
 * architecture numbers to labels, OS version fields to a name, an address to its module, and the
 * fixed-width exception, module, frame and header lines. Each test is a table or a few literal
 * calls compared with exact strings, so any change in spacing, case or hex width fails them. Every
 * call here gets all of its input as arguments.
 */
#include <gtest/gtest.h>

#include "report_texts.h"

namespace crashsrv {

TEST(ReportTexts, ExceptionNames) {
  // Each row pairs a 32-bit code with the exact expected name. Codes outside the table, including
  // zero, must come back as "Unknown".
  const struct {
    uint32_t code;
    const char* name;
  } cases[] = {
      {0xC0000005, "Access violation"},
      {0xC000008C, "Array bounds exceeded"},
      {0x80000003, "Breakpoint"},
      {0x80000002, "Alignment error"},
      {0xC000008D, "FLT_DENORMAL_OPERAND"},
      {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
      {0xC000008F, "FLT_INEXACT_RESULT"},
      {0xC0000090, "FLT_INVALID_OPERATION"},
      {0xC0000091, "Floating point overflow"},
      {0xC0000092, "FLT_STACK_CHECK"},
      {0xC0000093, "Floating point underflow"},
      {0xC000001D, "Illegal instruction"},
      {0xC0000006, "Page error"},
      {0xC0000094, "Divide by zero"},
      {0xC0000095, "Integer overflow"},
      {0xC0000026, "Invalid disposition"},
      {0xC0000025, "Non-continuable exception"},
      {0xC0000096, "Priveledged instruction"},
      {0x80000004, "Single step"},
      {0xC00000FD, "Stack overflow"},
      {0xE06D7363, "Unknown"},
      {0, "Unknown"},
      {0x40000015, "Unknown"},
  };
  // Streams the code in hex so that a failing row identifies itself.
  for (const auto& c : cases) EXPECT_STREQ(c.name, ExceptionName(c.code)) << std::hex << c.code;
}

TEST(ReportTexts, ArchitectureTexts) {
  // The array position is the architecture number, 0 to 12. Inserting or removing an entry shifts
  // every expectation after it. Each label carries its own trailing newline.
  const char* expected[] = {"Intel x86\n",
                            "MIPS\n",
                            "ALPHA\n",
                            "PowerPC\n",
                            "UNKNOWN\n",
                            "UNKNOWN\n",
                            "Intel IA-64\n",
                            "UNKNOWN\n",
                            "UNKNOWN\n",
                            "AMD64 (Intel EM64T)\n",
                            "Intel x86 on Win64\n",
                            "UNKNOWN\n",
                            "UNKNOWN\n"};
  // sizeof expected / sizeof *expected counts the 13 entries, so every index in the table is
  // checked.
  for (uint32_t i = 0; i < sizeof expected / sizeof *expected; ++i) {
    EXPECT_STREQ(expected[i], ArchitectureText(i)) << i;
  }
  // A value far past the table must fall back to the same UNKNOWN text as the gaps inside it.
  EXPECT_STREQ("UNKNOWN\n", ArchitectureText(0xFFFF));
}

TEST(ReportTexts, WindowsVersionNames) {
  // Some rows ignore a flag: 5.1 with server set still reads "XP", and 5.2 with r2 set reads
  // "Server 2003 R2" even though server is false. Unknown pairs fall back to "NT major.minor", and
  // one unknown server build falls back to "Server major.minor.build".
  const struct {
    uint32_t major, minor, build;
    bool server, r2;
    const char* name;
  } cases[] = {
      {5, 0, 2195, false, false, "2000"},
      {5, 1, 2600, true, false, "XP"},
      {5, 2, 3790, true, false, "Server 2003"},
      {5, 2, 3790, false, true, "Server 2003 R2"},
      {5, 3, 1, false, false, "NT 5.3"},
      {6, 0, 6002, false, false, "Vista"},
      {6, 0, 6002, true, false, "Server 2008"},
      {6, 1, 7601, false, false, "7"},
      {6, 1, 7601, true, false, "Server 2008 R2"},
      {6, 2, 9200, false, false, "8"},
      {6, 2, 9200, true, false, "Server 2012"},
      {6, 3, 9600, false, false, "8.1"},
      {6, 3, 9600, true, false, "Server 2012 R2"},
      {6, 4, 9841, false, false, "NT 6.4"},
      {10, 0, 19045, false, false, "10"},
      {10, 0, 14393, true, false, "Server 2016"},
      {10, 0, 14394, true, false, "Server 2019"},
      {10, 0, 17763, true, false, "Server 2019"},
      {10, 0, 20348, true, false, "Server 10.0.20348"},
      {10, 1, 1, false, false, "NT 10.1"},
      {4, 0, 1381, false, false, "NT 4.0"},
      {11, 2, 1, true, false, "NT 11.2"},
  };
  for (const auto& c : cases) {
    // The expected value is a const char*, so this compares by content only if WindowsVersionName
    // returns a string type rather than a raw pointer.
    EXPECT_EQ(c.name, WindowsVersionName(c.major, c.minor, c.build, c.server, c.r2))
        << c.major << "." << c.minor << " " << c.build << " server=" << c.server;
  }
}

TEST(ReportTexts, OsVersionText) {
  // For Windows the text is "Windows <name> Build <build> <servicePack>". The space before the
  // service pack is kept even when the service pack is empty.
  OsVersion w7;
  w7.isWindows = true;
  w7.major = 6;
  w7.minor = 1;
  w7.build = 7601;
  w7.servicePack = "Service Pack 1";
  EXPECT_EQ("Windows 7 Build 7601 Service Pack 1", OsVersionText(w7));

  OsVersion srv = w7;
  srv.major = 10;
  srv.minor = 0;
  srv.build = 20348;
  srv.server = true;
  srv.servicePack = "";
  // The trailing space comes from the empty service pack. Server 10.0.20348 has no known name, so
  // the fallback name appears.
  EXPECT_EQ("Windows Server 10.0.20348 Build 20348 ", OsVersionText(srv));

  // Without isWindows, the text is the kernel name, release and version joined by single spaces.
  OsVersion linux;
  linux.kernelName = "Linux";
  linux.kernelRelease = "6.1.0-18-amd64";
  linux.kernelVersion = "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1";
  EXPECT_EQ("Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1", OsVersionText(linux));
}

TEST(ReportTexts, ModuleOfAddress) {
  // Each entry is base, size, name and path. A module covers [base, base+size), and the first
  // matching entry in order wins.
  const std::vector<ModuleInfo> modules = {
      {0x140000000, 0x1000, "app.exe", "C:\\app\\app.exe"},
      {0x7FF800000000, 0x2000, "", ""},
      {0x140000800, 0x1000, "overlap.dll", ""},  // the first holder wins
  };
  EXPECT_EQ("app.exe", ModuleNameOf(modules, 0x140000000));
  EXPECT_EQ("app.exe", ModuleNameOf(modules, 0x140000FFF));
  // 0x140000000 + 0x1000 = 0x140001000 lies just past app.exe, so the later overlapping entry
  // (0x140000800 to 0x1400017FF) answers.
  EXPECT_EQ("overlap.dll", ModuleNameOf(modules, 0x140001000));   // end of app.exe excluded
  EXPECT_EQ("<unknown>", ModuleNameOf(modules, 0x7FF800000010));  // name unreadable
  EXPECT_EQ("<unknown>", ModuleNameOf(modules, 0x10));
  EXPECT_EQ("<unknown>", ModuleNameOf({}, 0x140000000));
}

TEST(ReportTexts, ExceptionAndModuleLines) {
  // The code prints as 8 uppercase hex digits and the address as 16, both zero-padded.
  EXPECT_EQ("EXCEPTION: C0000005 (Access violation) at 00000001400012AB in app.exe\n",
            ExceptionLine(0xC0000005, 0x1400012AB, "app.exe"));
  EXPECT_EQ("EXCEPTION: E06D7363 (Unknown) at 00007FFABCDEF012 in <unknown>\n",
            ExceptionLine(0xE06D7363, 0x7FFABCDEF012, "<unknown>"));
  // The line is three spaces, then the name padded to 48 columns (7 letters + 41 spaces), then a
  // space and the base in 16 uppercase hex digits. The size follows right-aligned in 10 columns
  // after a space, then a space and the path.
  EXPECT_EQ("   app.exe" + std::string(41, ' ') + " 0000000140000000       4096 C:\\app\\app.exe\n",
            ModuleLine({0x140000000, 4096, "app.exe", "C:\\app\\app.exe"}));
  // An empty name prints as "<unnamed>" (9 letters + 39 spaces, still 48 columns). An empty path
  // leaves a trailing space before the newline.
  EXPECT_EQ("   <unnamed>" + std::string(39, ' ') + " 0000000000000000          0 \n", ModuleLine({0, 0, "", ""}));
}

TEST(ReportTexts, FrameLines) {
  // A frame line is three spaces, the index right-aligned in two columns and two spaces. Then come
  // module!symbol+0x<lowercase displacement>, an optional "(file:line)", and the pc as 0x plus 16
  // lowercase hex digits.
  StackFrame full;
  full.pc = 0x7FF6A1B21234;
  full.hasSymbol = true;
  full.symbol = "CrashNow";
  full.displacement = 0x1a;
  full.hasLine = true;
  full.sourceFile = "main.cpp";
  full.line = 42;
  EXPECT_EQ("    0  app.exe!CrashNow+0x1a  (main.cpp:42)  [0x00007ff6a1b21234]\n",
            FrameLine(0, "app.exe", 0x7FF6A1B20000, full));

  StackFrame noLine = full;
  noLine.hasLine = false;
  // With hasLine false, the "(file:line)" part and its spacing are dropped.
  EXPECT_EQ("   12  app.exe!CrashNow+0x1a  [0x00007ff6a1b21234]\n", FrameLine(12, "app.exe", 0x7FF6A1B20000, noLine));

  StackFrame bare;
  bare.pc = 0x7FF6A1B21234;
  // Without a symbol, the offset is pc minus module base: 0x7FF6A1B21234 - 0x7FF6A1B20000 =
  // 0x1234. Index 255 overflows the two-column field and widens the line by one.
  EXPECT_EQ("   255  app.exe+0x1234  [0x00007ff6a1b21234]\n", FrameLine(255, "app.exe", 0x7FF6A1B20000, bare));
  // With base 0 and an unknown module, the offset prints as +0x0 rather than the raw pc.
  EXPECT_EQ("    3  <unknown>+0x0  [0x00007ff6a1b21234]\n", FrameLine(3, "<unknown>", 0, bare));
}

TEST(ReportTexts, HeaderUpperCasesName) {
  // The process name is upper-cased, and the time text is copied as given; each ends with a
  // newline.
  EXPECT_EQ("KAVORI-AGENT CRASH DUMP\n2024-05-01 13:45:10 UTC\n",
            ReportHeader("kavori-Agent", "2024-05-01 13:45:10 UTC"));
}

}  // namespace crashsrv
