// Turning tkdnd's drop text and URI escapes into paths.
#include <gtest/gtest.h>

#include "tk/dnd.h"
#include "tk/drop_text.h"

namespace varnello {
namespace {

TEST(PercentEscapes, DecodeAsUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"file:///tmp/plain.png", "file:///tmp/plain.png"},
      {"file:///tmp/caf%C3%A9.png", "file:///tmp/caf\xc3\xa9.png"},
      {"file:///tmp/a%20b%2520.png", "file:///tmp/a b%20.png"},
      {"file:///tmp/%5Bx%5D%24%7B%7D.png", "file:///tmp/[x]${}.png"},
      {"%zz%4", "%zz%4"},                           // not escapes: kept
      {"%E9t%E9.png", "\xc3\xa9t\xc3\xa9.png"},     // Latin-1 bytes, not UTF-8: one character a byte
      {"%C3", "\xc3\x83"},                          // a cut UTF-8 sequence
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tk::decode_percent_escapes(in), out) << in;
}

TEST(PercentEscapes, BytesAreTheEscapedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"file:///tmp/%FF%FE%20bad.png", "file:///tmp/\xff\xfe bad.png"},
      {"file:///tmp/caf%C3%A9.png", "file:///tmp/caf\xc3\xa9.png"},
      {"%E9t%E9.png", "\xe9t\xe9.png"},
      {"%zz%4%", "%zz%4%"},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tk::percent_decoded_bytes(in), out) << in;
}

TEST(DropText, OnePathWhateverItsQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/a.png", "/tmp/a.png"},
      {"{/tmp/with space.png}", "/tmp/with space.png"},
      {"/tmp/open\\{brace.png", "/tmp/open{brace.png"},
      {"{/tmp/we{ir}d [x] $y.png}", "/tmp/we{ir}d [x] $y.png"},
      // Several paths are taken whole, with braces at the ends removed.
      {"/tmp/a.png /tmp/b.png", "/tmp/a.png /tmp/b.png"},
      {"{/tmp/a b.png} {/tmp/c d.png}", "/tmp/a b.png} {/tmp/c d.png"},
      {"{unbalanced", "{unbalanced"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tk::path_from_drop_text(in), out) << in;
}

// Bytes above 0x7F after a backslash never reach Tcl's list parser, which
// writes past its buffers for some of them (a UTF-8 lead byte cut short);
// the path is what the list means, its bytes as they were.
TEST(DropText, BackslashesBeforeBytesAboveAscii) {
  const std::pair<std::string, std::string> cases[] = {
      {"\\\xf2\x88\x88\\\xf2\x88\x88", "\xf2\x88\x88\xf2\x88\x88"},
      {"/tmp/caf\\\xc3\xa9.png", "/tmp/caf\xc3\xa9.png"},
      {"{/tmp/a\\\xc3\xa9.png}", "/tmp/a\\\xc3\xa9.png"},    // braced: the backslash stays
      {"/tmp/a\\\\\xc3\xa9.png", "/tmp/a\\\xc3\xa9.png"},  // an escaped backslash
      {"\\x01\\\xc3\xa9", "\x01\xc3\xa9"},                  // an escape makes a control character
      {"/tmp/caf\\\xc3\xa9 x", "/tmp/caf\\\xc3\xa9 x"},        // two items: taken whole
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tk::path_from_drop_text(in), out) << in;
}

}  // namespace
}  // namespace varnello
