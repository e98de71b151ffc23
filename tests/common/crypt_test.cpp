/*
 * Tests TCrypt, which turns text into upper-case hex cipher text and back, and the BytesToHex
 * helper. The main check compares EncStr with the openssl command line run on the same key and
 * blank-padded text, so the expected cipher text does not come from the code under test. The other
 * tests pin the cipher length, the round trip, the use of only the first sixteen key characters,
 * SetKey, refused cipher texts and use from several threads at once.
 */
#include "common/crypt.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/exception.h"

using namespace tarvex::common;

namespace {

// Runs the openssl command on the blank-padded text, so the expected cipher text does not come from
// the code under test.
std::string OpenSSLCommandCipherHex(const std::string& keyText, const std::string& text) {
  // 32 hex digits and a NUL; each snprintf of size 3 writes two digits and a terminator that the
  // next one overwrites. A key shorter than 16 characters yields zero bytes for the rest, so
  // "short" gives five hex pairs and eleven "00" pairs.
  char keyHex[33] = {};
  for (int i = 0; i < 16; ++i) {
    unsigned char byte = i < static_cast<int>(keyText.size()) ? static_cast<unsigned char>(keyText[i]) : 0;
    std::snprintf(keyHex + 2 * i, 3, "%02X", byte);
  }
  std::string padded = text;
  while (padded.size() % 8 != 0) padded += ' ';

  std::string folder = (std::filesystem::temp_directory_path() / "tarvex-crypt-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of the buffer in place; on failure the returned text makes the
  // comparison fail with a readable reason.
  if (!mkdtemp(folder.data())) return "mkdtemp failed";
  std::string in = folder + "/in", out = folder + "/out";
  std::ofstream(in, std::ios::binary) << padded;
  // -nopad because the text is already padded with blanks to whole 8-byte blocks; the fixed IV has
  // to be the one TCrypt uses for the outputs to match.
  std::string command = std::string("openssl enc -des-ede-cbc -K ") + keyHex +
                        " -iv 5C1B38D0F2A96E47 -nopad -in '" + in + "' -out '" + out + "'";
  std::string hex;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (unsigned char b : bytes) {
      char two[3];
      std::snprintf(two, sizeof two, "%02X", b);
      hex += two;
    }
  } else {
    hex = "openssl enc failed";
  }
  // Removed on both branches, so a failing command leaves no folder behind.
  std::filesystem::remove_all(folder);
  return hex;
}

}  // namespace

TEST(BytesToHex, UpperCaseHighDigitFirst) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA0, 0xFF, 0x5C};
  EXPECT_EQ(BytesToHex(bytes, sizeof bytes), "000FA0FF5C");
  EXPECT_EQ(BytesToHex(bytes, 0), "");
}

TEST(TDESCrypt, MatchesTheOpenSSLCommandLine) {
  struct Case {
    std::string key;
    std::string text;
  };
  const Case cases[] = {
      {"0123456789abcdef", "abcdefgh"},                      // one whole block, no padding
      {"11grain sheets11", "<CONFIG><FORMAT>1.2</FORMAT>"},  // padded
      {"$q:\\$lake\\$rusk\\8", "x"},                         // 17 characters: the 17th takes no part
      {"short",
       "Gr\xFC\xDF"
       "e \xE9t\xE9"},  // zero-filled key, CP1252 bytes
  };
  for (const Case& c : cases) {
    TCrypt crypt(c.key);
    EXPECT_EQ(crypt.EncStr(c.text), OpenSSLCommandCipherHex(c.key, c.text)) << c.key;
  }
}

TEST(TDESCrypt, RoundTripAndLength) {
  TCrypt crypt("k4tmoravel62pq9d");
  for (std::string text :
       {std::string(), std::string("a"), std::string("1234567"), std::string("12345678"),
        std::string("123456789"), std::string("line\r\nbreak\0zero", 16), std::string(1000, '\xE4')}) {
    std::string cipher = crypt.EncStr(text);
    // Two hex digits per byte of whole 8-byte blocks: 9 characters take two blocks, 32 digits, and
    // the empty text takes none.
    EXPECT_EQ(cipher.size(), 16 * ((text.size() + 7) / 8)) << text;
    EXPECT_EQ(cipher.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(crypt.DecStr(cipher), text);
  }
}

TEST(TDESCrypt, TrailingBlanksDoNotSurviveDecryption) {
  TCrypt crypt("k4tmoravel62pq9d");
  // Decryption drops trailing blanks along with the padding, so a text ending in blanks does not
  // come back whole.
  EXPECT_EQ(crypt.DecStr(crypt.EncStr("pass  ")), "pass");
  EXPECT_EQ(crypt.DecStr(crypt.EncStr("        ")), "");
}

TEST(TDESCrypt, KeyIsTheFirstSixteenCharacters) {
  const std::string text = "the same text under both ciphers";
  EXPECT_EQ(TCrypt("w8cq2zab7oyt5nev").EncStr(text), TCrypt("w8cq2zab7oyt5nev").EncStr(text));
  // Keys that differ only in the 17th character give the same cipher, while a difference in the
  // 16th changes it.
  EXPECT_EQ(TCrypt("w8cq2zab7oyt5nevA").EncStr(text), TCrypt("w8cq2zab7oyt5nevB").EncStr(text));
  EXPECT_NE(TCrypt("w8cq2zab7oyt5neA").EncStr(text), TCrypt("w8cq2zab7oyt5neB").EncStr(text));
  // A short key is completed with zero bytes, not repeated or left unpadded.
  EXPECT_EQ(TCrypt("abc").EncStr(text), TCrypt(std::string("abc\0", 4)).EncStr(text));
}

TEST(TDESCrypt, SetKeyReplacesTheKeyAndRefusesEmpty) {
  TCrypt crypt("first key text..");
  const std::string cipher = crypt.EncStr("secret");
  crypt.SetKey("second key text.");
  EXPECT_EQ(crypt.Key(), "second key text.");
  EXPECT_NE(crypt.EncStr("secret"), cipher);
  EXPECT_EQ(crypt.EncStr("secret"), TCrypt("second key text.").EncStr("secret"));

  try {
    crypt.SetKey("");
    FAIL() << "empty key accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "No value passed into SetKey");
  }
  // The refused value leaves the cipher as it was.
  EXPECT_EQ(crypt.DecStr(crypt.EncStr("still works")), "still works");
  EXPECT_THROW(TCrypt(""), Exception);
}

TEST(TDESCrypt, DecStrRefusesMalformedCipherText) {
  TCrypt crypt("k4tmoravel62pq9d");
  // Each is refused: an odd count of digits, a non-hex digit, four bytes that make no whole block,
  // and a blank inside.
  for (const char* bad : {"ABC", "0123456789ABCDEG", "01234567", "0123456789ABCDEF 0123456789ABCDEF"})
    EXPECT_THROW(crypt.DecStr(bad), Exception) << bad;
}

TEST(TDESCrypt, OneCipherServesManyThreads) {
  TCrypt crypt("k4tmoravel62pq9d");
  const std::string expected = TCrypt("k4tmoravel62pq9d").EncStr("shared between listener threads");
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads ever write the same element.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string cipher = crypt.EncStr("shared between listener threads");
        if (cipher != expected || crypt.DecStr(cipher) != "shared between listener threads") ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}
