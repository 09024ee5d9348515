/*
 * Checks the bounded and the whole-file readers on real files in a temporary folder. The readers
 * fill a string passed in by the caller and return an error code that is false on success;
 * readProjectFile throws instead when a file is over its limit. The last test covers the wording
 * of such limits.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;

// A file of the size that takes no room on the disk.
void makeSparse(const fs::path& file, off_t size) {
  // Nothing is written: ftruncate only sets the length, and the gap reads as zeros.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(BoundedRead, ReadsUpToTheLimitAndRefusesMore) {
  test::TempDir dir;
  const fs::path exact = dir.write("exact.txt", std::string(1024, 'x'));
  std::string content = "alt";
  // The limit is inclusive: 1024 bytes pass at 1024, and the old content is replaced, not appended
  // to.
  EXPECT_FALSE(readBoundedFile(exact, content, 1024));
  EXPECT_EQ(content, std::string(1024, 'x'));

  const fs::path over = dir.write("over.txt", std::string(1025, 'x'));
  // One byte more is refused, and the string is emptied so that no earlier content is left in it.
  EXPECT_EQ(readBoundedFile(over, content, 1024), std::errc::file_too_large);
  EXPECT_TRUE(content.empty());

  const fs::path empty = dir.write("empty.txt", "");
  EXPECT_FALSE(readBoundedFile(empty, content, 0));
  EXPECT_TRUE(content.empty());
}

TEST(BoundedRead, AHugeSparseFileIsRefusedWithoutBeingRead) {
  test::TempDir dir;
  const fs::path huge = dir / "pubspec.yaml";
  makeSparse(huge, off_t{512} << 20);
  std::string content;
  EXPECT_EQ(readBoundedFile(huge, content, kMaxProjectFileBytes), std::errc::file_too_large);
  // The small capacity shows that no buffer of the limit's size was set up before the refusal.
  EXPECT_LT(content.capacity(), kMaxProjectFileBytes);
  try {
    readProjectFile(huge, content);
    ADD_FAILURE() << "no refusal";
  } catch (const FileTooLargeError& error) {
    EXPECT_STREQ(error.what(), "„pubspec.yaml\" ist größer als 1 MiB und wird nicht gelesen.");
    // The error carries the full path, while its message names only the file.
    EXPECT_EQ(error.file(), huge);
    EXPECT_EQ(error.limit(), kMaxProjectFileBytes);
  }
}

TEST(BoundedRead, OtherFailuresAreErrorCodes) {
  test::TempDir dir;
  std::string content;
  EXPECT_EQ(readProjectFile(dir / "fehlt", content), std::errc::no_such_file_or_directory);
  EXPECT_EQ(readProjectFile(dir.path(), content), std::errc::is_a_directory);
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, and here there is none.
  EXPECT_EQ(readProjectFile(fifo, content), std::errc::invalid_argument) << "and no hang";
  const fs::path file = dir.write("ok.txt", "name: app\n");
  EXPECT_FALSE(readProjectFile(file, content));
  EXPECT_EQ(content, "name: app\n");
}

TEST(BoundedRead, WholeFilesKeepTheirSpareCapacity) {
  test::TempDir dir;
  const fs::path file = dir.write("a.json", "{}");
  std::string content;
  // The third argument is spare room, not a limit: two bytes read with 64 spare need a capacity of
  // at least 66.
  EXPECT_FALSE(readWholeFile(file, content, 64));
  EXPECT_EQ(content, "{}");
  EXPECT_GE(content.capacity(), content.size() + 64);
}

TEST(ByteLimitText, NamesTheLimitInItsLargestWholeUnit) {
  EXPECT_EQ(byteLimitText(size_t{1} << 20), "1 MiB");
  EXPECT_EQ(byteLimitText(size_t{16} << 20), "16 MiB");
  EXPECT_EQ(byteLimitText(64 * 1024), "64 KiB");
  // 1500 is no multiple of 1024, so it stays in bytes instead of being rounded.
  EXPECT_EQ(byteLimitText(1500), "1500 Bytes");
  EXPECT_EQ(byteLimitText(1), "1 Byte");
}

}  // namespace
}  // namespace anvilo
