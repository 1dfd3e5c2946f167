/*
 * Tests the message catalogue, which maps a key to text for a language code. The text is read from
 * manager/<lang>/Mensajes.txt under an install directory that the fixture points at a temporary
 * folder. A lookup that misses returns the key itself, and a language loads on first use. Load
 * reloads one language, while texts already handed out stay readable across reloads, even with
 * other threads reading at the same time.
 */
#include "web/catalogue/Idioma.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"

namespace {

class IdiomaTest : public ::testing::Test {
 protected:
  // m_dir is declared before m_install, so it is built first and its path exists when the install
  // directory is set.
  IdiomaTest() : m_install(m_dir.Path()) {}
  void Catalogue(const std::string &lang, const std::string &text) {
    m_dir.Write("manager/" + lang + "/Mensajes.txt", text);
  }
  CTempDir m_dir;
  CScopedInstallDir m_install;
};

}  // namespace

TEST_F(IdiomaTest, FileFormat) {
  Catalogue("eng",
            "# a comment\n"
            "TR_OK\t\t  Accepted \n"
            "oneword\n"
            "\n"
            "DUP first\r\n"
            "DUP second\n"
            "EMPTY \n"
            "#TR_HIDDEN text\n"
            "LAST no line feed");
  CIdioma catalogue;
  // Key and text are split by a run of blanks or tabs; the text keeps its trailing blank.
  EXPECT_STREQ(catalogue.Mensaje("eng", "TR_OK"), "Accepted ");
  // A line holding only a key is no entry, so the lookup misses and returns the key.
  EXPECT_STREQ(catalogue.Mensaje("eng", "oneword"), "oneword");
  // With a duplicate key the first line wins, and its CR is dropped.
  EXPECT_STREQ(catalogue.Mensaje("eng", "DUP"), "first");
  EXPECT_STREQ(catalogue.Mensaje("eng", "EMPTY"), "");
  // A line starting with '#' is a comment even when it looks like a key.
  EXPECT_STREQ(catalogue.Mensaje("eng", "#TR_HIDDEN"), "#TR_HIDDEN");
  // A last line without a line feed is not read.
  EXPECT_STREQ(catalogue.Mensaje("eng", "LAST"), "LAST");
  EXPECT_STREQ(catalogue.Mensaje("eng", "tr_ok"), "tr_ok");
}

TEST_F(IdiomaTest, CodesAndMisses) {
  Catalogue("eng", "NO_USER No user given\n");
  CIdioma catalogue;
  // Language codes compare ignoring case, and an unknown or null code is not valid.
  EXPECT_TRUE(catalogue.IsValidLang("ENG"));
  EXPECT_FALSE(catalogue.IsValidLang("xx"));
  EXPECT_FALSE(catalogue.IsValidLang(nullptr));
  EXPECT_STREQ(catalogue.Mensaje("xx", "NO_USER"), "NO_USER");
  EXPECT_STREQ(catalogue.Mensaje(nullptr, "NO_USER"), "NO_USER");
  // Not loaded yet: ENG names the directory ENG, which does not exist.
  EXPECT_STREQ(catalogue.Mensaje("ENG", "NO_USER"), "NO_USER");
  EXPECT_STREQ(catalogue.Mensaje("eng", "NO_USER"), "No user given");
  // Once eng is loaded, ENG finds the same table.
  EXPECT_STREQ(catalogue.Mensaje("ENG", "NO_USER"), "No user given");
  // A language whose file is missing answers keys and is tried again each time.
  EXPECT_STREQ(catalogue.Mensaje("fra", "NO_USER"), "NO_USER");
  Catalogue("fra", "NO_USER Aucun utilisateur\n");
  EXPECT_STREQ(catalogue.Mensaje("fra", "NO_USER"), "Aucun utilisateur");
  // Load of an unknown code adds it; a missing file fails and keeps the table.
  EXPECT_EQ(catalogue.Load("zzz"), -1);
  EXPECT_FALSE(catalogue.IsValidLang("zzz"));
  Catalogue("zzz", "K v\n");
  EXPECT_EQ(catalogue.Load("zzz"), 0);
  EXPECT_TRUE(catalogue.IsValidLang("zzz"));
  EXPECT_STREQ(catalogue.Mensaje("zzz", "K"), "v");
}

TEST_F(IdiomaTest, ReloadKeepsHandedOutTextsValid) {
  Catalogue("esp", "K uno\n");
  CIdioma catalogue;
  ASSERT_EQ(catalogue.Load("esp"), 0);
  // This pointer is checked again after the reload replaced the table.
  const char *before = catalogue.Mensaje("esp", "K");
  Catalogue("esp", "K dos\n");
  ASSERT_EQ(catalogue.Load("esp"), 0);
  EXPECT_STREQ(before, "uno");
  EXPECT_STREQ(catalogue.Mensaje("esp", "K"), "dos");
  // A reload whose file went missing keeps the table in force.
  std::remove(m_dir.File("manager/esp/Mensajes.txt").c_str());
  // A failed reload returns -1.
  EXPECT_EQ(catalogue.Load("esp"), -1);
  EXPECT_STREQ(catalogue.Mensaje("esp", "K"), "dos");
}

TEST_F(IdiomaTest, ReadersAndReloadsAtOnce) {
  Catalogue("eng", "A alpha\nB beta\n");
  CIdioma catalogue;
  ASSERT_EQ(catalogue.Load("eng"), 0);
  std::atomic<bool> bad{false};
  std::vector<klvtest::CJoiningThread> readers;
  // Four readers do 2000 lookups each while the main thread reloads 50 times; any wrong text sets
  // bad.
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const char *a = catalogue.Mensaje("eng", "A");
        if (strcmp(a, "alpha") != 0) bad = true;
      }
    });
  for (int i = 0; i < 50; ++i) catalogue.Load("eng");
  for (auto &r : readers) r.Join();
  EXPECT_FALSE(bad);
}

TEST_F(IdiomaTest, ServesTheRulePreviewInterface) {
  Catalogue("eng", "juegos Games\n");
  CIdioma catalogue;
  // The catalogue is local, so it is unregistered afterwards to leave no pointer to it behind.
  klv::filter::SetMessageCatalogue(&catalogue);
  EXPECT_STREQ(klv::filter::MessageCatalogue().Mensaje("eng", "juegos"), "Games");
  klv::filter::SetMessageCatalogue(nullptr);
}
