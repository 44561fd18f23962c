/*
 * Checks how error reports are formatted, gathered and shown. ReportError formats a message,
 * converts UTF-8 parts to UTF-16 and appends it with a CR LF to the log it is given; some tests
 * use a log of their own, others the global g_ErrorLog. ShowErrorLog takes the global log, writes
 * it to standard error with plain line feeds and empties it. Because that log is shared, the
 * fixture clears it around each test and turns message boxes off first.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/vantErrorLog.h"
#include "platform/system/vantMessageBox.h"

namespace {

// Copies by the stored length, not up to a terminator, into a type that the test macros can
// compare and print.
std::u16string Str(const kelString& s) { return std::u16string(s.GetText(), static_cast<size_t>(s.GetLength())); }

class ErrorLog : public ::testing::Test {
protected:
  void SetUp() override {
    vantSetMessageBoxesEnabled(false);
    g_ErrorLog = kelString();
  }
  void TearDown() override { g_ErrorLog = kelString(); }
};

TEST_F(ErrorLog, ReportsAppendLinesInOrder) {
  ReportError(g_ErrorLog, u"[main] Unable to create renderer");
  ReportError(g_ErrorLog, u"[sound] BASS_Init failed: %d", -1);
  EXPECT_EQ(Str(g_ErrorLog), u"[main] Unable to create renderer\r\n[sound] BASS_Init failed: -1\r\n");
  // The cached hash follows the text, so the log compares equal to the same text.
  EXPECT_EQ(g_ErrorLog, kelString(u"[main] Unable to create renderer\r\n[sound] BASS_Init failed: -1\r\n"));
}

TEST_F(ErrorLog, ArgumentsOfTheSystemsMessages) {
  const kelString name(u"fx.so");
  const char16_t* file = u"song.ogg";
  kelString log;
  ReportError(log, u"[display] Unable to create device: %08X", 0x8876086Cu);
  ReportError(log, u"[display] Unable to create device: %08X", 5);
  ReportError(log, u"[demo] Unable to load plugin: '%s'", name);
  ReportError(log, u"[sound] Music file '%s' is not the correct frequency!", file);
  ReportError(log, u"[demo] Invalid render target size: %d * %d", 0, -16);
  EXPECT_EQ(Str(log),
            u"[display] Unable to create device: 8876086C\r\n"
            u"[display] Unable to create device: 00000005\r\n"
            u"[demo] Unable to load plugin: 'fx.so'\r\n"
            u"[sound] Music file 'song.ogg' is not the correct frequency!\r\n"
            u"[demo] Invalid render target size: 0 * -16\r\n");
}

// A plugin reports in its own UTF-8 strings: as the whole message, as the format
// and as %s arguments, mixed with UTF-16 ones; bad UTF-8 becomes U+FFFD.
TEST_F(ErrorLog, UTF8TextIsConvertedWhereverItStands) {
  const std::string message = "[note] No such note: 'caf\xC3\xA9.txt'";
  const char* nothing = nullptr;
  kelString log;
  ReportError(log, message);
  // The byte FF can never occur in UTF-8, so it alone is replaced and the text around it stays.
  // The narrow format takes a UTF-16 argument beside a UTF-8 one.
  ReportError(log, "[note] %s in '%s' (%d)", std::string("bad \xFF byte"), u"a.txt", 3);
  ReportError(log, u"[note] %s / %s / %s", "\xE2\x82\xAC", std::u16string(u"wide"), nothing);
  EXPECT_EQ(Str(log),
            u"[note] No such note: 'caf\u00e9.txt'\r\n"
            u"[note] bad \uFFFD byte in 'a.txt' (3)\r\n"
            u"[note] \u20AC / wide / (null)\r\n");
}

TEST_F(ErrorLog, LongMessagesAreNotCut) {
  const std::u16string longName(5000, u'n');
  ReportError(g_ErrorLog, u"[demo] Resource loader not found: '%s'", longName.c_str());
  EXPECT_EQ(Str(g_ErrorLog), u"[demo] Resource loader not found: '" + longName + u"'\r\n");
}

TEST_F(ErrorLog, MismatchedFormatKeepsItsText) {
  // A number cannot fill %s, so the specifier stays in the text as written, and the line still
  // gets its ending.
  ReportError(g_ErrorLog, u"[demo] Dynamic FUID not found: %s", 12);
  EXPECT_EQ(Str(g_ErrorLog), u"[demo] Dynamic FUID not found: %s\r\n");
}

TEST_F(ErrorLog, ShowWritesLinesToStandardErrorAndEmptiesTheLog) {
  ReportError(g_ErrorLog, u"[demo] Unable to load plugin: '%s'", u"caf\u00e9");
  ReportError(g_ErrorLog, u"[demo] Unable to load demo plugins");
  // Capturing starts after the reports, so the text compared below comes from ShowErrorLog alone.
  testing::internal::CaptureStderr();
  ShowErrorLog();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[demo] Unable to load plugin: 'caf\xc3\xa9'\n[demo] Unable to load demo plugins\n");
  EXPECT_EQ(g_ErrorLog.GetLength(), 0);
  EXPECT_EQ(g_ErrorLog, kelString());

  // An empty log still makes a (blank) box and writes nothing.
  testing::internal::CaptureStderr();
  ShowErrorLog();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // A later report starts a new log.
  ReportError(g_ErrorLog, u"[main] Unable to initialize renderer");
  EXPECT_EQ(Str(g_ErrorLog), u"[main] Unable to initialize renderer\r\n");
}

TEST_F(ErrorLog, MessageBoxTextGoesToStandardErrorLineByLine) {
  // CR LF, a lone LF and a lone CR each count as one break, so "a\r\n\r\nb" keeps exactly one
  // blank line. A last line without a break gets one, while a break at the end adds no further
  // line. Empty and null texts write nothing.
  struct Case {
    const char16_t* text;
    const char* written;
  } cases[] = {
      {u"wat no demo", "wat no demo\n"},
      {u"a\r\nb\r\n", "a\nb\n"},
      {u"a\nb\rc", "a\nb\nc\n"},
      {u"a\r\n\r\nb", "a\n\nb\n"},
      {u"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    vantShowErrorBox(nullptr, c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written);
  }
  // Showing boxes has not changed the setting made in SetUp.
  EXPECT_FALSE(vantMessageBoxesEnabled());
}

}  // namespace
