// The format table: each row's endings select it, each row reads what it
// writes and no other row's signature claims it, and what is derived from
// the table (the endings, the messages that list formats, what each format
// can hold) reads as before.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/wide_image.h"
#include "image/codec.h"
#include "image/endings.h"
#include "image/formats.h"
#include "image/wide.h"

namespace {

using namespace varnello;
using namespace varnello::image;

// Only ImageError is turned into text, so any other exception escapes and fails the calling test.
// The "no error" result doubles as a success flag in the capability checks.
template <class Step>
std::string error_of(Step step) {
  try {
    step();
  } catch (const ImageError& e) {
    return e.what();
  }
  return "no error";
}

TEST(FormatTable, EveryEndingSelectsItsRowAndOnlyInLowerCase) {
  for (const FormatRow& row : FORMATS) {
    // Addresses are compared, so row_of has to return the table's own entry and not an equal copy.
    EXPECT_EQ(&row_of(row.format), &row) << row.name;
    for (std::string_view ending : row.endings) {
      // The dot in the directory name checks that the ending is taken from the end of the path,
      // not from the first dot.
      const std::string name = "dir.x/a" + std::string(ending);
      EXPECT_TRUE(has_accepted_ending(name)) << name;
      EXPECT_EQ(format_for_path(name), row.format) << name;
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_FALSE(has_accepted_ending(upper)) << upper;
      EXPECT_THROW(format_for_path(upper), ImageError) << upper;
    }
  }
  // Order counts here as well as content, because the messages list the endings in this order.
  EXPECT_EQ(std::vector<std::string_view>(TYPES.begin(), TYPES.end()),
            (std::vector<std::string_view>{".jpg", ".jpeg", ".png", ".bmp", ".tga", ".tiff"}));
}

TEST(FormatTable, EachRowReadsWhatItWritesAndNoOtherSignatureClaimsIt) {
  Raster rgb(Mode::RGB, 3, 2);
  // The cast keeps the low byte once the product passes 255: i = 7 gives 280, stored as 24.
  for (std::size_t i = 0; i < rgb.byte_size(); ++i) rgb.data()[i] = static_cast<std::uint8_t>(40 * i);
  for (const FormatRow& row : FORMATS) {
    const std::vector<std::uint8_t> file = encode_image(rgb, row.format);
    EXPECT_TRUE(row.codec->sniff(file)) << row.name;
    EXPECT_EQ(sniff_format(file), &row) << row.name;
    EXPECT_EQ(probe_image(file).format, row.format) << row.name;
    // Only the size is compared, since JPEG does not keep exact pixel values.
    EXPECT_EQ(decode_image(file).size(), rgb.size()) << row.name;
    for (const FormatRow& other : FORMATS) {
      // A row with no signature is not asked whether it claims the file; the sniff_format check
      // above still has to pick the right row.
      if (&other != &row && other.signature) {
        EXPECT_FALSE(other.codec->sniff(file)) << other.name << " claims " << row.name;
      }
    }
  }
}

// A row's alpha and 16-bit flags are what its codec writes, and the ending
// lists built from them and from the wide readers are the ones used before.
TEST(FormatTable, CapabilitiesAreWhatTheCodecsWrite) {
  const Raster rgba(Mode::RGBA, 2, 2);
  const engine::WideImage wide({2, 2}, 4);
  for (const FormatRow& row : FORMATS) {
    EXPECT_EQ(row.alpha, row.codec->encode_rgba != nullptr) << row.name;
    EXPECT_EQ(row.sixteen_bits, row.codec->encode_wide != nullptr) << row.name;
    // The flag is held against behaviour as well as the codec's pointer: encoding must succeed
    // exactly when the row says it can.
    EXPECT_EQ(error_of([&] { encode_rgba(rgba, row.format); }) == "no error", row.alpha) << row.name;
    EXPECT_EQ(error_of([&] { encode_wide(wide, row.format); }) == "no error", row.sixteen_bits) << row.name;
  }
  using List = std::vector<std::string_view>;
  const auto list = [](const EndingList& l) { return List(l.begin(), l.end()); };
  EXPECT_EQ(list(ALPHA_LESS_ENDINGS), (List{".jpg", ".jpeg"}));
  EXPECT_EQ(list(SIXTEEN_BIT_ENDINGS), (List{".png", ".tiff"}));
  EXPECT_EQ(list(PACK_INPUT_ENDINGS), (List{".jpg", ".jpeg", ".png", ".bmp", ".tga", ".tiff", ".exr"}));
  EXPECT_EQ(list(WIDE_ONLY_ENDINGS), (List{".exr"}));
  // A wide reader's file ending in a row's ending is that row's file.
  for (const WideRow& wide_row : WIDE_READERS) {
    for (std::string_view ending : wide_row.endings) {
      // Endings that only a wide reader knows, such as .exr, have no row to encode with and are
      // skipped.
      if (!has_accepted_ending(ending)) continue;
      // The "a" in front makes the bare ending a file name, so ".png" is looked up as "a.png".
      const FormatRow& row = row_of(format_for_path(std::string("a").append(ending)));
      EXPECT_TRUE(row.sixteen_bits) << ending;
      // The row's own 16-bit output must be recognised by the wide reader that shares its ending,
      // or a saved file could not be read back wide.
      EXPECT_TRUE(wide_row.reader->sniff(encode_wide(wide, row.format))) << ending;
    }
  }
}

TEST(FormatTable, MessagesListTheFormatsAsBefore) {
  EXPECT_EQ(error_of([] { probe_image(std::vector<std::uint8_t>(32, 0x11)); }),
            "not a JPEG, PNG, BMP, TGA or TIFF image");
  EXPECT_EQ(error_of([] { format_for_path("a.gif"); }),
            "cannot save 'a.gif': the name does not end in .jpg, .jpeg, .png, .bmp, .tga or .tiff");
  const Raster rgba(Mode::RGBA, 2, 2);
  EXPECT_EQ(error_of([&] { encode_rgba(rgba, Format::JPEG); }), "JPEG has no alpha channel");
  // Three channels keep alpha out of the case, so the refusal is about sample depth alone.
  const engine::WideImage wide({2, 2}, 3);
  EXPECT_EQ(error_of([&] { encode_wide(wide, Format::BMP); }), "16-bit samples are written to PNG and TIFF only");
}

TEST(FormatTable, ListsJoinTheirLastWordApart) {
  // The word goes between the last two entries with no comma before it; one entry stands alone and
  // an empty list gives an empty string.
  const struct {
    std::vector<std::string_view> words;
    const char* expected;
  } cases[] = {{{}, ""}, {{"a"}, "a"}, {{"a", "b"}, "a or b"}, {{"a", "b", "c"}, "a, b or c"}};
  for (const auto& c : cases) EXPECT_EQ(listed(c.words, "or"), c.expected);
}

}  // namespace
