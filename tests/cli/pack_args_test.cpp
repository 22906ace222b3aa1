/*
 * Feeds argument lists to the parser of the pack command line and checks the action, the parsed
 * values or the error text that comes back. Accepted lines are compared field by field, while
 * refused ones need just a fragment of the message, so wording around it may change. Later tests
 * tie the hand-written format lists in the usage and error texts to the format table, so the two
 * can't drift apart unnoticed. The last ones check which file endings count as inputs. Nothing
 * here opens an image; the paths are just strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/packer.h"
#include "cli/pack_args.h"

namespace varnello::cli {
namespace {

ParseResult parse(const std::vector<std::string_view>& args) { return parse_pack_args(args); }

// One accepted line and what it must parse to. Inputs and switches are in the order red, green,
// blue. An input of nullopt means the option was not given, which differs from an empty string, a
// value given as "".
struct RunCase {
  std::vector<std::string_view> args;
  std::array<std::optional<std::string>, 3> inputs;
  std::array<int, 3> switches;
  std::optional<Size> size;
  std::string output;
};

TEST(PackArgs, Accepted) {
  // Options may come in any order: -b before -r still fills the third and first places. The
  // letters of --white may too, so "bgr" sets all three switches. "-s default" gives the same
  // nullopt as leaving -s out.
  const std::vector<RunCase> cases = {
      {{"-o", "out.png"}, {}, {0, 0, 0}, std::nullopt, "out.png"},
      {{"-g", "ao.png", "-o", "orm.tga"}, {std::nullopt, "ao.png", std::nullopt}, {0, 0, 0}, std::nullopt, "orm.tga"},
      {{"-o", "x.jpg", "-b", "c.tiff", "-r", "a.bmp", "-g", "b.jpeg"}, {"a.bmp", "b.jpeg", "c.tiff"}, {0, 0, 0},
       std::nullopt, "x.jpg"},
      {{"--white", "rb", "-o", "o.png"}, {}, {1, 0, 1}, std::nullopt, "o.png"},
      {{"--white", "bgr", "-o", "o.png"}, {}, {1, 1, 1}, std::nullopt, "o.png"},
      {{"-s", "default", "-o", "o.png"}, {}, {0, 0, 0}, std::nullopt, "o.png"},
      {{"-s", "1024x512", "-o", "o.png"}, {}, {0, 0, 0}, Size{1024, 512}, "o.png"},
      {{"-s", "256x256", "-o", "o.png"}, {}, {0, 0, 0}, Size{256, 256}, "o.png"},
      {{"-s", "8192x8192", "-o", "o.png"}, {}, {0, 0, 0}, Size{8192, 8192}, "o.png"},
      // Values are taken as they are, even when they look like options;
      // the ending checks come later, at run time.
      {{"-r", "-g", "-o", "-s"}, {"-g", std::nullopt, std::nullopt}, {0, 0, 0}, std::nullopt, "-s"},
      {{"-r", "", "-o", ""}, {"", std::nullopt, std::nullopt}, {0, 0, 0}, std::nullopt, ""},
  };
  for (const RunCase& c : cases) {
    std::string joined;
    for (auto a : c.args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    const ParseResult r = parse(c.args);
    // ASSERT leaves the whole test at the first refused line, so the cases after it don't run; the
    // trace and the parser's error tell which one it was.
    ASSERT_EQ(r.action, Action::Run) << r.error;
    EXPECT_EQ(r.args.inputs, c.inputs);
    EXPECT_EQ(r.args.switches, c.switches);
    EXPECT_EQ(r.args.output, c.output);
    EXPECT_EQ(r.args.size, c.size);
  }
}

TEST(PackArgs, HelpAndVersion) {
  EXPECT_EQ(parse({"--help"}).action, Action::Help);
  // Help is reported even after a complete, valid line.
  EXPECT_EQ(parse({"-o", "a.png", "--help"}).action, Action::Help);
  EXPECT_EQ(parse({"--version"}).action, Action::Version);
  // When both are given the first one decides.
  EXPECT_EQ(parse({"--version", "--help"}).action, Action::Version);
  // As a value it is a file name.
  EXPECT_EQ(parse({"-o", "--help"}).action, Action::Run);
}

TEST(PackArgs, UsageErrors) {
  // Pairs a refused line with text its error must contain. Repeating an option is refused even
  // with an equal value, as with -s 256x256 twice. Sizes are strict: no sign, space, capital X or
  // tail, and 16385 is one past the limit. The last ending of a name counts, so x.png.jpeg is a
  // JPEG.
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{}, "missing -o"},
      {{"-r", "a.png"}, "missing -o"},
      {{"-o"}, "needs a value"},
      {{"-o", "a.png", "-r"}, "needs a value"},
      {{"-x", "a", "-o", "a.png"}, "unknown option -x"},
      {{"--red", "a.png", "-o", "a.png"}, "unknown option --red"},
      {{"-o", "a.png", "stray"}, "unexpected argument stray"},
      {{"-o", "a.png", "-o", "b.png"}, "-o given twice"},
      {{"-r", "a.png", "-r", "b.png", "-o", "c.png"}, "-r given twice"},
      {{"-s", "256x256", "-s", "256x256", "-o", "c.png"}, "-s given twice"},
      {{"--white", "r", "--white", "g", "-o", "c.png"}, "--white given twice"},
      {{"--white", "", "-o", "c.png"}, "--white needs"},
      {{"--white", "rgba", "-o", "c.png"}, "only the letters"},
      {{"--white", "R", "-o", "c.png"}, "only the letters"},
      {{"--white", "rr", "-o", "c.png"}, "twice"},
      {{"-s", "16385x1000", "-o", "c.png"}, "unknown size 16385x1000; -s takes default or WxH, each side 1 to 16384"},
      {{"-s", "0x512", "-o", "c.png"}, "unknown size"},
      {{"--max-size", "0", "-o", "c.png"}, "--max-size takes"},
      {{"--range", "1:1", "-o", "c.png"}, "--range takes"},
      {{"--range", "a:b", "-o", "c.png"}, "--range takes"},
      {{"-s", "1024*512px", "-o", "c.png"}, "unknown size"},
      {{"-s", "1024X512", "-o", "c.png"}, "unknown size"},
      {{"-s", "+512x1024", "-o", "c.png"}, "unknown size"},
      {{"-s", " 1024x512", "-o", "c.png"}, "unknown size"},
      {{"-s", "", "-o", "c.png"}, "unknown size"},
      // Built from the format table; whole, as before.
      {{"-a", "=3", "-o", "x.jpg"}, "JPEG has no alpha channel; write the map as .png, .tga, .tiff or .bmp"},
      {{"--preset", "hdrp-mask", "-o", "x.png.jpeg"}, "JPEG has no alpha channel; write the map as .png, .tga, .tiff or .bmp"},
      {{"--depth", "16", "-o", "x.bmp"}, "--depth 16 writes .png or .tiff files only"},
      {{"--depth", "16", "-o", "x.jpeg"}, "--depth 16 writes .png or .tiff files only"},
      {{"--depth", "16", "-o", "x.gif"}, "--depth 16 writes .png or .tiff files only"},
      {{"--depth", "16", "-o", "x.PNG"}, "--depth 16 writes .png or .tiff files only"},
  };
  for (const auto& [args, fragment] : cases) {
    std::string joined;
    for (auto a : args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    const ParseResult r = parse(args);
    EXPECT_EQ(r.action, Action::UsageError);
    EXPECT_NE(r.error.find(fragment), std::string::npos) << r.error;
  }
  // Any size up to 16384 on a side.
  for (const char* size : {"7x7", "1000x1000", "1x16384", "16384x16384", "512x1024"}) {
    // Sides need not be equal, even or powers of two; 1 and 16384 are the two limits and both are
    // allowed.
    const ParseResult r = parse({"-s", size, "-o", "c.png"});
    EXPECT_EQ(r.action, Action::Run) << size << ": " << r.error;
  }
  // The range's value begins with a minus sign and must still be taken as a value, not as an
  // option.
  const ParseResult fit = parse({"--max-size", "2048", "--range", "-0.5:1.5", "-o", "c.png"});
  EXPECT_EQ(fit.args.max_size, 2048);
  ASSERT_TRUE(fit.args.range);
  // Exact comparison is fine here, as -0.5 and 1.5 have exact binary forms.
  EXPECT_EQ(fit.args.range->lo, -0.5);
  EXPECT_EQ(fit.args.range->hi, 1.5);
}

// Looks for each option's text somewhere in the usage, in no particular order. An option added to
// the parser isn't noticed here until it is added to this list too.
TEST(PackArgs, UsageListsEveryOption) {
  const std::string usage = usage_text();
  for (const char* part : {"-r", "-g", "-b", "--white", "-s SIZE", "-o OUT", "--help", "--version", "WxH up to 16384x16384",
                           "--max-size N", "--range LO:HI", "--flip-green", "FILE:x|y|z", "split MAP", "--normal"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
}

TEST(PackArgs, RecipeOptions) {
  const ParseResult r = parse({"--preset", "hdrp-mask", "--roughness", "r.png", "--ao", "a.exr", "-a", "=3",
                               "--invert", "ag", "--depth", "16", "-o", "mask.tiff"});
  ASSERT_EQ(r.action, Action::Run) << r.error;
  // The preset is a pointer, so this must stop the test before the name is read through it.
  ASSERT_NE(r.args.preset, nullptr);
  EXPECT_EQ(r.args.preset->name, "hdrp-mask");
  EXPECT_EQ(r.args.roles.size(), 2u);
  EXPECT_EQ(r.args.roles.at(engine::Role::Roughness), "r.png");
  EXPECT_EQ(r.args.roles.at(engine::Role::AO), "a.exr");
  // The alpha value is kept as typed, with its equals sign; the parser's result doesn't hold it as
  // a number.
  EXPECT_EQ(r.args.alpha, "=3");
  // Places are red, green, blue, alpha, so "ag" sets the second and the fourth whatever the order
  // of its letters.
  EXPECT_EQ(r.args.invert, (std::array<bool, 4>{false, true, false, true}));
  EXPECT_EQ(r.args.depth, 16);
  EXPECT_TRUE(r.args.uses_recipe_options());
  // The page's command lines use none of them.
  EXPECT_FALSE(parse({"-r", "a.png", "--white", "g", "-o", "o.png"}).args.uses_recipe_options());
  // Needs no -o, like --help and --version.
  EXPECT_EQ(parse({"--list-presets"}).action, Action::ListPresets);
  // A smoothness slot takes roughness, a roughness slot smoothness; nothing else unused.
  EXPECT_EQ(parse({"--preset", "orm", "--smoothness", "s.png", "-o", "o.png"}).action, Action::Run);
  // The preset has no slot that height could fill, and an input that would go unused is an error
  // rather than being ignored.
  EXPECT_EQ(parse({"--preset", "urp-metallic", "--height", "h.png", "-o", "o.png"}).action, Action::UsageError);
  EXPECT_EQ(parse({"--preset", "orm", "--preset", "mra", "-o", "o.png"}).action, Action::UsageError);
  EXPECT_EQ(parse({"--preset", "orm", "--ao", "a.png", "--ao", "b.png", "-o", "o.png"}).action, Action::UsageError);
}

// The usage lines that list endings are built from the format table and read
// as before (the refusals are among UsageErrors); the two lists in an order
// of their own name the table's formats.
TEST(PackArgs, FormatTextsReadAsBeforeAndNameTheTablesFormats) {
  // These are the accepted neighbours of lines refused in UsageErrors. Note x.JPG: with -a it
  // passes where x.jpg is refused, whereas --depth 16 refuses x.PNG, because the one check looks
  // for endings to refuse and the other for endings to allow.
  for (const auto& args : std::vector<std::vector<std::string_view>>{{"-a", "=3", "-o", "x.tga"},
                                                                      {"-a", "=3", "-o", "x.JPG"},
                                                                      {"-a", "=3", "--depth", "16", "-o", "x.tiff"},
                                                                      {"--depth", "16", "-o", "x.png"}}) {
    EXPECT_EQ(parse(args).action, Action::Run) << args.back();
  }
  const std::string usage = usage_text();
  // The leading spaces and the line breaks are part of the match, so the column layout of the
  // usage is pinned as well as its words.
  for (const char* line : {"                    FILE: .jpg .jpeg .png .bmp .tga .tiff .exr, 16-bit and float too\n",
                           "  --depth 8|16      bits per sample of the output (16: .png and .tiff only);\n",
                           "                    (.jpg .jpeg .png .bmp .tga .tiff)\n",
                           "                    (PNG, TGA, TIFF, BMP; not JPEG)\n"}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }

  // Read at compile time: this test is built without the codecs.
  static constexpr auto NAMES = [] {
    // Sized from the table itself, so a new row is picked up without a change here.
    std::array<std::pair<std::string_view, bool>, std::size(image::FORMATS)> n{};
    for (std::size_t r = 0; r < n.size(); ++r) n[r] = {image::FORMATS[r].name, image::FORMATS[r].alpha};
    return n;
  }();
  // Sets, because the texts list the formats in an order different from the table's; just
  // membership is compared.
  std::set<std::string> alpha_names, alpha_less_names, alpha_endings;
  for (const auto& [name, alpha] : NAMES) (alpha ? alpha_names : alpha_less_names).emplace(name);
  // The member pointer picks the column to filter on, and true keeps the rows that have an alpha
  // channel.
  static constexpr image::EndingList ALPHA_ENDINGS = image::endings_with<&image::FormatRow::alpha>(true);
  for (std::string_view e : ALPHA_ENDINGS) alpha_endings.emplace(e);
  const auto words = [](std::string text) {
    // Reading with >> splits at white space alone, so without this "PNG," would keep its comma and
    // match no name. For example ".png, .tga, .tiff or .bmp" gives the four endings, with "or"
    // dropped below.
    std::replace(text.begin(), text.end(), ',', ' ');
    std::set<std::string> set;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
      if (w != "or") set.insert(w);
    }
    return set;
  };
  // The literals repeat lists checked above in the usage and in the JPEG refusal. A format added
  // to the table makes these comparisons fail until the texts are brought up to date.
  EXPECT_EQ(words("PNG, TGA, TIFF, BMP"), alpha_names);
  EXPECT_EQ(words("JPEG"), alpha_less_names);
  EXPECT_EQ(words(".png, .tga, .tiff or .bmp"), alpha_endings);
}

// The dot belongs to the ending, so "png" is refused while ".png", with nothing before it, is
// accepted. Case must match, and .tif is not taken as .tiff.
TEST(AcceptedEnding, ExactCase) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"photo.png", true},  {"scan.tiff", true}, {"a.jpg", true},     {"a.jpeg", true}, {"a.bmp", true},
      {"a.tga", true},      {"photo.PNG", false}, {"scan.tif", false}, {"a.gif", false}, {"png", false},
      {"a.png.txt", false}, {"", false},          {".png", true},
  };
  for (const auto& [path, accepted] : cases) EXPECT_EQ(has_accepted_ending(path), accepted) << path;
}

// varnello-pack and batch also take what only the wide readers read.
// varnello-pack reads .tif and any letter case too; the wide-only endings
// (those the page has not) are the table's, exact.
TEST(AcceptedEnding, PackInputsAddTheWideReadersEndings) {
  // The two flags are independent checks. "a.EXR" is accepted as an input, but the wide-only list
  // compares exactly and says false, so a false there doesn't prove that the page can read the
  // file.
  const struct {
    std::string_view path;
    bool accepted, wide_only;
  } cases[] = {
      {"a.exr", true, true},   {"a.EXR", true, false},  {"a.png", true, false},      {"a.tiff", true, false},
      {"a.jpg", true, false},  {"a.PNG", true, false},  {"a.tif", true, false},      {"a.TIF", true, false},
      {"a.gif", false, false}, {"a.GIF", false, false}, {"a.exr.txt", false, false}, {"exr", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image::has_pack_input_ending(c.path), c.accepted) << c.path;
    EXPECT_EQ(image::WIDE_ONLY_ENDINGS.ends(c.path), c.wide_only) << c.path;
  }
}

}  // namespace
}  // namespace varnello::cli
