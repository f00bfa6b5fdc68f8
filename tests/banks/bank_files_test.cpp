/*
 * Checks the helpers that join and vet pack paths, read a file whole and hash bytes. The path and
 * hash tests need no files, while the reading tests share a fixture that makes a new temporary
 * folder for each test and deletes it afterwards. Paths are judged as text only, so none of the
 * path cases has to exist on disk.
 */
#include "banks/bank_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace halvo {
namespace {

TEST(BankFiles, JoinPath) {
  struct Case { const char* folder; const char* relative; const char* joined; };
  // An empty relative part gives the folder itself, an absolute one replaces the folder, and a
  // slash is added only where the folder does not already end in one.
  const Case cases[] = {
      {"/p", "", "/p"},
      {"/p", "/abs.wav", "/abs.wav"},
      {"", "a.wav", "a.wav"},
      {"/p/", "a.wav", "/p/a.wav"},
      {"/p", "a.wav", "/p/a.wav"},
      {"/p", "sub/a.wav", "/p/sub/a.wav"},
  };
  for (const Case& c : cases) EXPECT_EQ(joinPath(c.folder, c.relative), c.joined) << c.folder << " + " << c.relative;
}

TEST(BankFiles, PathIsContained) {
  struct Case { const char* path; bool contained; };
  // Only a whole ".." segment is refused, so "..a/b" and "a/..." pass. "a/../b.wav" is refused
  // although it would resolve inside the folder, and so is a backslash.
  const Case cases[] = {
      {"", false},         {"/abs.wav", false},  {"a/../b.wav", false}, {"..", false},
      {"a/..", false},     {"dir\\x.wav", false}, {"./a.wav", true},    {"a//b.wav", true},
      {"a.wav", true},     {"..a/b", true},       {"a/...", true},      {"a/", true},
  };
  for (const Case& c : cases) EXPECT_EQ(pathIsContained(c.path), c.contained) << c.path;
}

class ReadWholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/orvane-bank-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string write(const char* name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

TEST_F(ReadWholeFile, ReadsRegularFilesWhole) {
  // The old 9 must be gone afterwards, which shows the content is replaced and not appended. The
  // explicit length 4 keeps the zero byte, where a plain literal would stop at "ab".
  std::vector<uint8_t> out = {9};
  ASSERT_TRUE(readWholeFile(write("a.bin", std::string("ab\0c", 4)), out));
  EXPECT_EQ(out, (std::vector<uint8_t>{'a', 'b', 0, 'c'}));
  ASSERT_TRUE(readWholeFile(write("empty", ""), out));
  EXPECT_TRUE(out.empty());
}

// A folder, a pipe or a missing file is unreadable and leaves the vector as
// it was; a pipe must not block the caller.
TEST_F(ReadWholeFile, RefusesWhatIsNotARegularFile) {
  // Opening a pipe for reading normally waits for a writer, and this one has none, so a reader
  // that simply opened it would hang the test.
  std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir_, std::string("."), fifo, dir_ + "/missing", std::string("/dev/null")}) {
    std::vector<uint8_t> out = {7, 7};
    EXPECT_FALSE(readWholeFile(path, out)) << path;
    EXPECT_EQ(out, (std::vector<uint8_t>{7, 7})) << path;
  }
}

TEST(BankFiles, Sha256Hex) {
  // A null pointer is accepted when the length is 0. Digests are compared in lowercase.
  EXPECT_EQ(sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(sha256Hex(abc, 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace halvo
