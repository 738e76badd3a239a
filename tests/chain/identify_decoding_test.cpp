#include "identify_decoding.h"

#include <gtest/gtest.h>

#include "simulated_driver.h"

namespace drive_identification {
namespace {

std::u16string Repeat(char16_t ch, std::size_t count) { return std::u16string(count, ch); }

TEST(SwapBytePairs, ExchangesEveryPairInPlace) {
  std::vector<std::uint8_t> bytes{0x42, 0x41, 0x44, 0x43};
  SwapBytePairs(bytes);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x41, 0x42, 0x43, 0x44}));
}

TEST(DecodeIdentifyAnswer, ReadsModelAndSerialFromTheirWordsUntrimmed) {
  const IdentifyAnswer answer = simulated::IdentifyAnswerFor("ST3500418AS", "9VM12345");
  DriveRecord record;
  record.kind = DriveKind::Atapi;  // the decoder leaves the kind alone
  DecodeIdentifyAnswer(answer, record);
  EXPECT_EQ(record.kind, DriveKind::Atapi);
  // Padded to the field widths: 11 and 29 make 40, 8 and 12 make 20.
  EXPECT_EQ(record.model, u"ST3500418AS" + Repeat(u' ', 29));
  EXPECT_EQ(record.serial, u"9VM12345" + Repeat(u' ', 12));
}

TEST(DecodeIdentifyAnswer, SwapsThePairsOfTheModelField) {
  IdentifyAnswer answer{};
  const std::uint8_t model[] = {0x42, 0x41, 0x44, 0x43};
  // 16 + 54 is the model's first byte, after the header. The field is filled by hand, so the
  // stored order is plain to see: 0x42 0x41 must come out as "AB".
  for (std::size_t i = 0; i < 40; ++i) answer[16 + 54 + i] = i < 4 ? model[i] : 0x20;
  DriveRecord record;
  DecodeIdentifyAnswer(answer, record);
  EXPECT_EQ(record.model, u"ABCD" + Repeat(u' ', 36));
}

TEST(DecodeIdentifyAnswer, KeepsNulAndControlBytesAsCharacters) {
  IdentifyAnswer answer{};  // a zero-filled answer: serial and model all NUL
  answer[16 + 54] = '\t';
  answer[16 + 55] = '\x01';
  DriveRecord record;
  DecodeIdentifyAnswer(answer, record);
  EXPECT_EQ(record.serial, Repeat(u'\0', 20));
  // The tab was stored first and \x01 second; the swap turns them round.
  EXPECT_EQ(record.model, u"\x01\t" + Repeat(u'\0', 38));
}

TEST(DecodeIdentifyAnswer, TakesNoBytesFromOutsideTheTwoFields) {
  // Every byte outside serial (block 20-39) and model (block 54-93) is varied;
  // that includes the driver's header and the second half of the data.
  const IdentifyAnswer plain = simulated::IdentifyAnswerFor("MODEL", "SERIAL");
  IdentifyAnswer noisy = plain;
  for (std::size_t i = 0; i < noisy.size(); ++i) {
    // In the header, where i is below 16, this unsigned subtraction wraps to a huge number, so
    // both tests below also ask for i >= 16.
    const std::size_t block = i - 16;
    const bool inSerial = i >= 16 && block >= 20 && block < 40;
    const bool inModel = i >= 16 && block >= 54 && block < 94;
    if (!inSerial && !inModel) noisy[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  }
  DriveRecord fromPlain, fromNoisy;
  DecodeIdentifyAnswer(plain, fromPlain);
  DecodeIdentifyAnswer(noisy, fromNoisy);
  EXPECT_EQ(fromNoisy, fromPlain);
}

TEST(DecodeIdentifyAnswer, DoesNotGuessTheByteOrder) {
  // A model that already reads in order in memory comes out swapped.
  IdentifyAnswer answer{};
  const char text[] = "ABCD";
  for (std::size_t i = 0; i < 4; ++i) answer[16 + 54 + i] = static_cast<std::uint8_t>(text[i]);
  DriveRecord record;
  DecodeIdentifyAnswer(answer, record);
  // The swap is unconditional: A and B change places, and so do C and D.
  EXPECT_EQ(record.model.substr(0, 4), u"BADC");
}

}  // namespace
}  // namespace drive_identification
