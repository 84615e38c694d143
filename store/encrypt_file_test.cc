/*
 * Checks the cipher, its machine key, CEncryptFile and EncryptString. The cipher must give back
 * what it took, add a fixed overhead, differ on each call and refuse any changed, cut or plain
 * text; the key must not be readable by others and a new key must not open old texts. Files must
 * read back whole, a cut file must read as missing, and a writer that cannot get the mutex must
 * leave the file alone. Each test sets up a StoreFixture before anything else.
 */
#include "store/encrypt_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/named_mutex.h"
#include "tests/test_util.h"

namespace {

TEST(CipherTest, RoundTripAndTamperDetection) {
  testutil::StoreFixture store;
  // An empty text, a short one and a long one of 100000 bytes.
  for (const std::string& plain :
       {std::string(), std::string("<ZDL />"), std::string(100000, 'x')}) {
    std::string enciphered, back;
    ASSERT_TRUE(platform::Encipher(plain, &enciphered));
    // The growth is the same fixed overhead whatever the length, even for the empty text.
    EXPECT_EQ(enciphered.size(), plain.size() + platform::kCipherOverhead);
    ASSERT_TRUE(platform::Decipher(enciphered, &back));
    EXPECT_EQ(back, plain);
  }
  std::string enciphered, other, back;
  ASSERT_TRUE(platform::Encipher("secret answers", &enciphered));
  ASSERT_TRUE(platform::Encipher("secret answers", &other));
  // The same text enciphered twice must differ.
  EXPECT_NE(enciphered, other) << "a fresh nonce every time";

  std::string flipped = enciphered;
  // One bit flipped in the middle, the last byte cut, only the first 10 bytes and a text never
  // enciphered must all fail to decipher.
  flipped[flipped.size() / 2] ^= 0x01;
  EXPECT_FALSE(platform::Decipher(flipped, &back));
  EXPECT_FALSE(platform::Decipher(enciphered.substr(0, enciphered.size() - 1), &back));
  EXPECT_FALSE(platform::Decipher(enciphered.substr(0, 10), &back));
  EXPECT_FALSE(platform::Decipher("<ZDL>plain text, never enciphered</ZDL>", &back));
}

TEST(CipherTest, RefusesAKeyOthersCanReadOrAMissingOne) {
  testutil::StoreFixture store;
  const std::string key = platform::MachineKeyFilePath();
  std::string enciphered, back;
  ASSERT_TRUE(platform::Encipher("x", &enciphered));

  testutil::LogCapture log;
  // Group and others may read at 0644; the cache is reset so the key file and its mode are checked
  // again, and enciphering is refused with a log line.
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  platform::ResetMachineKeyCache();
  EXPECT_FALSE(platform::Encipher("x", &back));
  EXPECT_NE(log.Text().find("lets others read or write it"), std::string::npos);

  // 0640 lets the group read but no one else, and is taken again.
  ASSERT_EQ(chmod(key.c_str(), 0640), 0);
  platform::ResetMachineKeyCache();
  EXPECT_TRUE(platform::Decipher(enciphered, &back));

  // A key from another machine does not open this one's files.
  ASSERT_EQ(platform::RemoveFile(key), 1);
  std::string error;
  // A new key at the same path opens nothing enciphered under the old one, and a second
  // CreateMachineKey refuses to overwrite it.
  ASSERT_TRUE(platform::CreateMachineKey(key, &error)) << error;
  EXPECT_FALSE(platform::Decipher(enciphered, &back));
  EXPECT_FALSE(platform::CreateMachineKey(key, &error)) << "an existing key is kept";

  ASSERT_EQ(platform::RemoveFile(key), 1);
  // With no key file enciphering fails.
  EXPECT_FALSE(platform::Encipher("x", &back));
  EXPECT_EQ(log.Text().find(std::string(32, '\0')), std::string::npos);
}

TEST(EncryptFileTest, WritesWholeFilesAndReadsThemBack) {
  testutil::StoreFixture store;
  CEncryptFile file;
  // The folder does not exist yet, so the size is 0.
  file.SetFile(store.installDir() + "/data/survey/svyschedule.dat");
  EXPECT_EQ(file.GetFileName(), "svyschedule.dat");
  EXPECT_EQ(file.GetFileSize(), 0u);
  ASSERT_TRUE(platform::CreateDirectoryTree(store.installDir() + "/data/survey"));

  ASSERT_EQ(file.Write("<schedule />", 1), 1);
  // The 12 bytes of "<schedule />" plus the cipher's overhead.
  EXPECT_EQ(file.GetFileSize(), 12 + platform::kCipherOverhead);
  std::string text;
  ASSERT_EQ(file.Read(&text, 1), 1);
  EXPECT_EQ(text, "<schedule />");
  std::string raw;
  ASSERT_EQ(file.Read(&raw, 0), 1);
  EXPECT_EQ(raw.size(), file.GetFileSize()) << "decrypt 0 gives the enciphered bytes";

  // Dropping the last 3 bytes must make Read return 0.
  testutil::WriteFile(file.GetFilePath(), raw.substr(0, raw.size() - 3));
  EXPECT_EQ(file.Read(&text, 1), 0) << "a truncated file reads as missing";
}

TEST(EncryptFileTest, AWriterWithoutTheMutexWritesNothing) {
  testutil::StoreFixture store;
  CEncryptFile file;
  file.SetFile(store.installDir() + "/busy.dat");
  testutil::WriteFile(file.GetFilePath(), "old");
  // The test takes the mutex under the name Write builds from the file's last component, and the
  // wait is cut to 100 ms, so Write gives up, returns 0 and "old" stays.
  std::unique_ptr<platform::NamedMutex> holder =
      platform::NamedMutex::Open("Global\\Tarvik_Encrypt_Mutex_busy.dat");
  ASSERT_TRUE(holder && holder->TryLock());
  file.SetMutexWait(std::chrono::milliseconds(100));
  EXPECT_EQ(file.Write("new", 0), 0);
  EXPECT_EQ(testutil::ReadFile(file.GetFilePath()), "old");
}

TEST(EncryptStringTest, HexForm) {
  testutil::StoreFixture store;
  EncryptString encrypt;
  std::string enciphered, hex, bytes, text;
  ASSERT_EQ(encrypt.Encrypt("50000", &enciphered), 1);
  ASSERT_TRUE(EncryptString::ToHex(enciphered, &hex));
  EXPECT_EQ(hex.size(), enciphered.size() * 2);
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  ASSERT_TRUE(EncryptString::FromHex(hex, &bytes));
  ASSERT_EQ(encrypt.Decrypt(bytes, &text), 1);
  EXPECT_EQ(text, "50000");
  // 257 bytes need 514 characters, more than the default 512.
  EXPECT_FALSE(EncryptString::ToHex(std::string(257, 'x'), &hex)) << "wider than 512 characters";
  // An odd length and digits outside 0-9 and A-F are both refused.
  EXPECT_FALSE(EncryptString::FromHex("ABC", &bytes));
  EXPECT_FALSE(EncryptString::FromHex("ZZ", &bytes));
}

}  // namespace
