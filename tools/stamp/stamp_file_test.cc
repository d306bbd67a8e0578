// stamp_file_test.cc: stamping a file, checking it, and what a changed file
// or a file without a single marker does.
#include "tools/stamp/stamp_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/digest_field.h"
#include "tests/support/test_files.h"

namespace stamp {
namespace {

using Bytes = std::vector<unsigned char>;

// Each test gets its own fresh directory and works on one path inside it: it writes an image
// there, runs StampFile or VerifyFile on that path, then reads the bytes back to compare. SetUp
// only picks the path, so no file exists until a test calls Write.
class StampFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TempDir leaves its path empty when the directory cannot be made, and File would then give
    // "/PROGRAM.EXE", a path at the root of the file system.
    ASSERT_FALSE(dir_.path().empty());
    path_ = dir_.File("PROGRAM.EXE");
  }

  void Write(const Bytes& bytes) {
    // Truncation matters when a test writes a shorter image over a longer one, as the "last byte
    // cut" case does; an old tail would otherwise remain.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }
  Bytes Read() {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  bool Verifies() {
    std::string err;
    return VerifyFile(path_, &err);
  }

  test_support::TempDir dir_;
  std::string path_;
};

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Marker() {
  const common::DigestMarker marker = common::MarkerBytes();
  return Bytes(marker.begin(), marker.end());
}

Bytes MarkerCutShort() {
  Bytes marker = Marker();
  marker.pop_back();
  return marker;
}

// A stand-in for a linked program: code and data around one unstamped field.
const std::string kHead = "program head ";
// The digest starts right after the marker: kHead has 13 characters, so this is 13 plus the
// marker's size. It must stay below kHead, because constants in one file are initialised in order
// of definition.
const std::size_t kDigestAt = kHead.size() + common::kDigestMarkerSize;
// The digest field is already zero, so the plain SHA-256 of these bytes is also the digest
// StampFile must write. Changing the head, the tail or the marker makes the expected digest in the
// first test stale.
Bytes Unstamped() {
  return Cat({Text(kHead), Marker(), Bytes(common::kDigestSize, 0),
              Text(" program tail")});
}

TEST_F(StampFileTest, StampWritesTheDigestOfTheFileWithItsFieldZeroed) {
  Write(Unstamped());
  std::string err;
  ASSERT_TRUE(StampFile(path_, &err)) << err;

  // SHA-256 of the unstamped bytes above, worked out independently.
  const Bytes expected = {0x12, 0x7a, 0x56, 0x66, 0xe2, 0x1a, 0xb5, 0x61,
                          0x27, 0xf1, 0xb6, 0xb6, 0x5c, 0x55, 0xd0, 0xbf,
                          0xe8, 0x6c, 0x37, 0x7c, 0x27, 0x0f, 0xee, 0x9e,
                          0x46, 0xf5, 0xc0, 0x84, 0xc4, 0x1e, 0x04, 0x51};
  // Comparing the whole image also shows that nothing outside the digest field changed and that
  // the size stayed the same.
  Bytes want = Unstamped();
  std::copy(expected.begin(), expected.end(), want.begin() + kDigestAt);
  EXPECT_EQ(want, Read());
  EXPECT_TRUE(Verifies());
}

TEST_F(StampFileTest, AnyChangeAfterStampingFailsTheCheck) {
  struct Case {
    const char* what;
    void (*change)(Bytes&);
  };
  // Offset kDigestAt - 1 is the marker's last byte and kDigestAt + 31 the last of the 32 digest
  // bytes, so the edits reach both edges of the field.
  const Case cases[] = {
      {"byte before the field", [](Bytes& b) { b[3] ^= 0x20; }},
      {"byte of the marker", [](Bytes& b) { b[kDigestAt - 1] ^= 1; }},
      {"byte of the digest", [](Bytes& b) { b[kDigestAt + 31] ^= 0x80; }},
      {"byte after the field", [](Bytes& b) { b.back() ^= 1; }},
      {"byte appended", [](Bytes& b) { b.push_back(0); }},
      {"last byte cut", [](Bytes& b) { b.pop_back(); }},
      {"digest zeroed",
       [](Bytes& b) {
         std::fill_n(b.begin() + kDigestAt, common::kDigestSize, 0);
       }},
  };
  for (const Case& c : cases) {
    // Every case starts from a newly stamped file, so changes do not pile up, and the check must
    // pass before the edit for its later failure to mean anything.
    Write(Unstamped());
    std::string err;
    ASSERT_TRUE(StampFile(path_, &err)) << err;
    ASSERT_TRUE(Verifies()) << c.what;
    Bytes bytes = Read();
    c.change(bytes);
    Write(bytes);
    EXPECT_FALSE(Verifies()) << c.what;
  }
}

TEST_F(StampFileTest, UnstampedFileFailsTheCheck) {
  Write(Unstamped());
  std::string err;
  EXPECT_FALSE(VerifyFile(path_, &err));
  EXPECT_NE(std::string::npos, err.find("PROGRAM.EXE")) << err;
}

TEST_F(StampFileTest, StampingAgainGivesTheSameBytes) {
  Write(Unstamped());
  std::string err;
  ASSERT_TRUE(StampFile(path_, &err)) << err;
  const Bytes once = Read();
  // The second run meets a filled field, yet hashes it as zeros, and so arrives at the same
  // digest.
  ASSERT_TRUE(StampFile(path_, &err)) << err;
  EXPECT_EQ(once, Read());
}

TEST_F(StampFileTest, RefusesAFileWithoutExactlyOneMarkerAndLeavesItAlone) {
  const Bytes zeros(common::kDigestSize, 0);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // The 31 zeros are one byte short of a digest. In the third case the extra marker ends the file
  // with no field after it, and must still cause a refusal.
  const Case cases[] = {
      {"no marker", Text("a program that does not link the check")},
      {"two fields", Cat({Marker(), zeros, Marker(), zeros})},
      {"a second marker in the data", Cat({Unstamped(), Marker()})},
      {"marker without room for the digest",
       Cat({Text("x"), Marker(), Bytes(31, 0)})},
      {"marker cut short", Cat({Text("x"), MarkerCutShort()})},
  };
  for (const Case& c : cases) {
    Write(c.bytes);
    std::string err;
    EXPECT_FALSE(StampFile(path_, &err)) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
    // Equal bytes show that the refusal came before anything was written.
    EXPECT_EQ(c.bytes, Read()) << c.what;
    EXPECT_FALSE(Verifies()) << c.what;
  }
}

TEST_F(StampFileTest, MissingFileIsReportedWithItsName) {
  std::string err;
  EXPECT_FALSE(StampFile(path_, &err));
  EXPECT_NE(std::string::npos, err.find(path_)) << err;
  EXPECT_FALSE(VerifyFile(path_, &err));
}

}  // namespace
}  // namespace stamp
