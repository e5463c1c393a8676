/*
 * Checks the coded-data writer and reader: varint sizes, round trips of each scalar, the exact
 * exception type and text for malformed or overrunning input, the 16-bit limits on key and pair
 * sizes, and the UTF-8 validator. Each test builds bytes with CodedOutputData or by hand and reads
 * them back with CodedInputData. FencedBytes places bytes flush against inaccessible pages, so any
 * read outside the given span by isValidUtf8 crashes the test instead of passing unnoticed.
 */
#include "coded_data.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

using cask::CodedInputData;
using cask::CodedOutputData;

// Runs call and returns the what() text of an Exception it throws, or "no exception" if it returns
// normally; a throw of any other type leaves this function and fails the test.
template <typename Exception>
std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(CodedData, VarintSizesStepEverySevenBits) {
  // Each pair is a value and its varint length, one byte per 7 bits: 127 takes 1 byte, 128 takes
  // 2, and 1 << 63 takes 10, since 64 bits need ten 7-bit groups.
  const std::vector<std::pair<uint64_t, uint32_t>> table = {
      {0, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {(1u << 21) - 1, 3}, {1u << 21, 4},
      {(1u << 28) - 1, 4}, {1u << 28, 5}, {0xffffffffu, 5}, {1ull << 35, 6}, {1ull << 63, 10}};
  for (const auto& [value, size] : table) {
    EXPECT_EQ(cask::pbUInt64Size(value), size) << value;
    // pbRawVarint32Size takes only 32-bit values, so only rows up to 0xffffffff are checked with
    // it.
    if (value <= 0xffffffffu) {
      EXPECT_EQ(cask::pbRawVarint32Size(static_cast<uint32_t>(value)), size) << value;
    }
  }
  // A negative int32 is sized as its 64-bit sign extension, giving the full 10 bytes.
  EXPECT_EQ(cask::pbInt32Size(-1), 10u);
}

TEST(CodedData, ScalarsRoundTrip) {
  uint8_t buffer[64];
  CodedOutputData out(buffer, sizeof buffer);
  out.writeInt32(-1);
  out.writeUInt32(300);
  out.writeInt64(-5);
  out.writeUInt64(1ull << 62);
  out.writeBool(true);
  out.writeFloat(1.5f);
  out.writeDouble(-2.25);
  // The reader gets only out.position() bytes, so isAtEnd shows that writer and reader agree on
  // every length.
  CodedInputData in(buffer, out.position());
  EXPECT_EQ(in.readInt32(), -1);
  EXPECT_EQ(in.readUInt32(), 300u);
  EXPECT_EQ(in.readInt64(), -5);
  EXPECT_EQ(in.readUInt64(), 1ull << 62);
  EXPECT_TRUE(in.readBool());
  EXPECT_EQ(in.readFloat(), 1.5f);
  EXPECT_EQ(in.readDouble(), -2.25);
  EXPECT_TRUE(in.isAtEnd());
}

TEST(CodedData, NegativeInt32TakesTenBytesAndReadsBackAsAllOnes) {
  uint8_t buffer[10];
  CodedOutputData out(buffer, sizeof buffer);
  out.writeInt32(-1);
  EXPECT_EQ(out.position(), 10u);
  // 64 sign-extended bits fill nine 7-bit groups with one bit left, so the tenth byte is 0x01.
  EXPECT_EQ(buffer[9], 0x01);
  CodedInputData in(buffer, sizeof buffer);
  // readRawVarint32 keeps the low 32 bits of the ten-byte form.
  EXPECT_EQ(static_cast<uint32_t>(in.readRawVarint32()), 0xffffffffu);
  EXPECT_TRUE(in.isAtEnd());
}

TEST(CodedData, MalformedInputThrowsTheFixedTexts) {
  const uint8_t empty[1] = {};
  EXPECT_EQ(errorOf<std::out_of_range>([&] { (void)CodedInputData(empty, 0).readRawByte(); }),
            "reach end, m_position: 0, m_size: 0");
  // Ten bytes with the continuation bit set, then an eleventh, pass the ten-byte limit, so both
  // the 32-bit and the 64-bit reader reject it.
  const uint8_t eleven[11] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01};
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { (void)CodedInputData(eleven, 11).readRawVarint32(); }),
            "InvalidProtocolBuffer malformed varint32");
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { (void)CodedInputData(eleven, 11).readRawVarint64(); }),
            "InvalidProtocolBuffer malformedInt64");
  const uint8_t negative[] = {0x80, 0x80, 0x80, 0x80, 0x08};  // 0x80000000
  EXPECT_EQ(errorOf<std::length_error>([&] { (void)CodedInputData(negative, 5).readString(); }),
            "InvalidProtocolBuffer negativeSize");
  // The length prefix says 5, but only two bytes follow.
  const uint8_t truncated[] = {0x05, 'a', 'b'};
  EXPECT_EQ(errorOf<std::out_of_range>([&] { (void)CodedInputData(truncated, 3).readString(); }),
            "InvalidProtocolBuffer truncatedMessage");
  EXPECT_EQ(errorOf<std::out_of_range>([&] { CodedInputData(truncated, 3).seek(4); }), "OutOfSpace");
}

TEST(CodedData, WriterRefusesToOverrunAndWritesNothing) {
  uint8_t buffer[4] = {};
  CodedOutputData out(buffer, sizeof buffer);
  out.writeRawByte(7);
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  // A five-byte write with three bytes left throws before copying, so the position stays 1 and
  // buffer[1] keeps its zero.
  EXPECT_EQ(errorOf<std::out_of_range>([&] { out.writeRawData(five); }),
            "m_position: 1, numberOfBytes: 5, m_size: 4");
  EXPECT_EQ(out.position(), 1u);
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(out.spaceLeft(), 3u);
  // setPosition accepts exactly the buffer size, leaving no space, but refuses any position past
  // it.
  out.setPosition(4);
  EXPECT_EQ(out.spaceLeft(), 0u);
  EXPECT_EQ(errorOf<std::out_of_range>([&] { out.setPosition(5); }), "OutOfSpace");
  EXPECT_EQ(out.position(), 4u);
}

// A key's size and the pair's computed size must fit the index's 16 bits:
// a longer key is refused, never recorded cut short.
TEST(CodedData, KeysComeAsStoredUpToTheLongestAPairCanIndex) {
  // 0xc3 0x28 is not valid UTF-8, yet readString(holder) returns the key bytes as stored and
  // records keySize 2.
  const uint8_t bad[] = {0x02, 0xc3, 0x28, 0x00};
  cask::KeyValueHolder holder;
  EXPECT_EQ(CodedInputData(bad, sizeof bad).readString(holder), "\xc3\x28");
  EXPECT_EQ(holder.keySize, 2u);

  // A pair of an n-byte key and an empty value.
  const auto pairWithKey = [](uint32_t n) {
    // The pair is a three-byte length varint, n key bytes, and a 0 byte that is the length of an
    // empty value. Three bytes fit every n tried, from 0xfffb to 0x10000, so the pair size is n +
    // 4.
    std::vector<uint8_t> pair(3 + n + 1, 'k');
    CodedOutputData(pair.data(), 3).writeUInt32(n);
    pair.back() = 0;
    return pair;
  };
  const std::vector<uint8_t> longest = pairWithKey(0xfffb);
  CodedInputData in(longest);
  EXPECT_EQ(in.readString(holder).size(), 0xfffbu);
  // readData reads the empty value and sets computedKVSize to the whole pair: 3 + 0xfffb + 1 =
  // 0xffff, the largest that fits 16 bits.
  in.readData(holder);
  EXPECT_EQ(holder.computedKVSize, 0xffffu);
  const std::vector<uint8_t> over = pairWithKey(0xfffc);  // computed size 0x10000
  CodedInputData overIn(over);
  (void)overIn.readString(holder);
  EXPECT_EQ(errorOf<std::length_error>([&] { overIn.readData(holder); }),
            "InvalidProtocolBuffer key too long");
  const std::vector<uint8_t> widest = pairWithKey(0xffff);  // a key fits, its pair does not
  CodedInputData widestIn(widest);
  EXPECT_EQ(widestIn.readString(holder).size(), 0xffffu);
  EXPECT_EQ(holder.keySize, 0xffffu);
  const std::vector<uint8_t> wide = pairWithKey(0x10000);  // key size past 16 bits
  EXPECT_EQ(errorOf<std::length_error>([&] { (void)CodedInputData(wide).readString(holder); }),
            "InvalidProtocolBuffer key too long");
}

// Bytes against unreadable pages: reading one byte before or after them faults.
class FencedBytes {
 public:
  // Maps three pages with no access and opens only the middle one for reading and writing, so
  // touching either outer page faults.
  FencedBytes() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* map = mmap(nullptr, 3 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(map);
    if (mprotect(base_ + page_, page_, PROT_READ | PROT_WRITE) != 0)
      throw std::runtime_error("mprotect failed");
  }
  ~FencedBytes() { munmap(base_, 3 * page_); }
  FencedBytes(const FencedBytes&) = delete;
  FencedBytes& operator=(const FencedBytes&) = delete;

  // first starts the bytes at the beginning of the writable page, so a read before them faults;
  // last ends them at its end, so a read after them faults. The bytes must fit in one page.
  std::span<const uint8_t> first(std::string_view bytes) { return place(base_ + page_, bytes); }
  std::span<const uint8_t> last(std::string_view bytes) {
    return place(base_ + 2 * page_ - bytes.size(), bytes);
  }

 private:
  static std::span<const uint8_t> place(uint8_t* at, std::string_view bytes) {
    std::memcpy(at, bytes.data(), bytes.size());
    return {at, bytes.size()};
  }
  size_t page_;
  uint8_t* base_;
};

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above
// U+10FFFF; and no byte outside the key is read, whatever its length.
TEST(CodedData, Utf8IsCheckedStrictlyWithinTheKey) {
  // Each row is a byte string and whether it is well-formed UTF-8. The rows beginning abcdefgh and
  // abcdefghi put a multi-byte sequence after a plain prefix of 8 and 9 bytes.
  std::vector<std::pair<std::string, bool>> rows = {
      {"\xc3\xa9", true},          {"\xe4\xbd\xa0\xe5\xa5\xbd", true},
      {"\xc0\xaf", false},         {"\xe0\x80\xaf", false},
      {"\xf0\x80\x80\xaf", false}, {"\xed\x9f\xbf", true},
      {"\xed\xa0\x80", false},     {"\xed\xbf\xbf", false},
      {"\xee\x80\x80", true},      {"\xf4\x8f\xbf\xbf", true},
      {"\xf4\x90\x80\x80", false}, {"\xe4\xbd", false},
      {"\xc3\x28", false},         {"\xff", false},
      {"abcdefgh\xc3\xa9", true},  {"abcdefghi\xed\xbf\xbf", false},
      {"\xc2\x80", true},          {"\xe0\xa0\x80", true},  // the lowest of each length
      {"\xf0\x90\x80\x80", true},
  };
  // Plain ASCII runs of every length from 0 to 17 must pass at both fenced edges, the empty run
  // included.
  for (size_t n = 0; n <= 17; ++n) rows.emplace_back(std::string(n, 'k'), true);
  FencedBytes fenced;
  for (const auto& [bytes, valid] : rows) {
    EXPECT_EQ(cask::isValidUtf8(fenced.first(bytes)), valid) << bytes.size() << " bytes: " << bytes;
    EXPECT_EQ(cask::isValidUtf8(fenced.last(bytes)), valid) << bytes.size() << " bytes: " << bytes;
  }
}

}  // namespace
