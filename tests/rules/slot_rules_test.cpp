// The page's rules without a display: what each name or failure gives.
#include "rules/slot_rules.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/codec.h"

namespace varnello::rules {
namespace {

// A PNG header alone: signature and IHDR, its CRC right.
std::vector<std::uint8_t> png_header(std::uint8_t depth, std::uint8_t colour_type) {
  // The final 0, 0, 0, 13 is the chunk length, high byte first. It counts only the 13 data bytes,
  // not the four type letters or the CRC.
  std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
  // Type and data are kept apart from the length because the CRC covers these 17 bytes and nothing
  // before them. The image is 4 by 4.
  const std::vector<std::uint8_t> chunk = {'I', 'H', 'D', 'R', 0, 0, 0, 4, 0, 0, 0, 4, depth, colour_type, 0, 0, 0};
  bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  const auto crc = static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size())));
  // PNG stores numbers high byte first, so the shifts run 24, 16, 8, 0 and the cast keeps the low
  // byte of each: 0x12345678 goes out as 12 34 56 78.
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(crc >> shift));
  return bytes;
}

bool same(const std::optional<Warning>& a, const std::optional<Warning>& b) {
  // With either side empty there is no text to compare: two empties are equal, one empty and one
  // warning are not.
  if (!a || !b) return a.has_value() == b.has_value();
  return a->title == b->title && a->text == b->text;
}

TEST(SlotRules, NamesAreJudgedByTheirExactEnding) {
  struct Case {
    std::string_view path;
    bool accepted;
  };
  // The refused names pin the edges: upper case, a missing dot, a further ending and a trailing
  // space all fail, while a bare ".png" passes.
  const std::vector<Case> cases = {
      {"photo.png", true},      {"scan.tiff", true},        {"a.jpg", true},       {"a.jpeg", true},
      {"a.bmp", true},          {"a.tga", true},            {"/some dir/x.tga", true}, {".png", true},
      {"photo.PNG", false},     {"scan.tif", false},        {"a.gif", false},      {"a.exr", false},
      {"png", false},           {"a.png.txt", false},       {"a.png ", false},     {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same(source_refusal(c.path), c.accepted ? std::nullopt : std::optional(UNSUPPORTED_FILE_TYPE)))
        << c.path;
    EXPECT_TRUE(same(export_refusal(c.path), c.accepted ? std::nullopt : std::optional(UNSUPPORTED_EXPORT))) << c.path;
  }
}

TEST(SlotRules, WarningsReadAsTheUserSeesThem) {
  struct Case {
    Warning warning;
    std::string_view title, text;
  };
  // The wording is spelled out again here, so changing a constant fails this test until the change
  // is made in both places.
  const std::vector<Case> cases = {
      {UNSUPPORTED_FILE_TYPE, "File type not supported", "This file type is not supported"},
      {UNSUPPORTED_MODEL, "Image loading error",
       "This image has an unsupported color format, supported formats are:\n1-Bit, Grayscale, Palletized, CMYK, RGB"},
      {UNSUPPORTED_EXPORT, "Couldn't save your image", "Image extension not supported or not specified"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.warning.title, c.title);
    EXPECT_EQ(c.warning.text, c.text);
  }
}

TEST(SlotRules, OnlyAColourModelNotTakenIsTheModelRefusal) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool model;
  };
  // Gives the exception that probing the header raises, or a null pointer when probing succeeds.
  const auto probed = [](std::uint8_t depth, std::uint8_t colour_type) {
    try {
      image::probe_image(png_header(depth, colour_type));
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  };
  // 16-bit gray is valid PNG, so its refusal concerns the model. Depth 3 and colour type 5 do not
  // exist in PNG, so those headers count as damaged files.
  const std::vector<Case> cases = {
      {"16-bit gray PNG", probed(16, 0), true},
      {"3-bit gray PNG", probed(3, 0), false},
      {"bad colour type", probed(8, 5), false},
      {"model error", std::make_exception_ptr(image::UnsupportedModeError("float pixels")), true},
      {"image error", std::make_exception_ptr(image::ImageError("'a.png': truncated")), false},
      {"other error", std::make_exception_ptr(std::runtime_error("out of disk")), false},
  };
  for (const Case& c : cases) {
    // Rethrowing a null pointer is undefined, so a probe that unexpectedly succeeded must stop the
    // test here.
    ASSERT_TRUE(c.error) << c.name << " did not fail";
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(is_model_refusal(e), c.model) << c.name;
      const Warning w = loading_warning(e);
      EXPECT_EQ(w.title, "Image loading error") << c.name;
      EXPECT_EQ(w.text, c.model ? UNSUPPORTED_MODEL.text : std::string_view(e.what())) << c.name;
    }
  }
}

}  // namespace
}  // namespace varnello::rules
