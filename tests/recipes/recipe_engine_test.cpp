// The rules of recipes and presets that need no files: sizes, the
// preset-to-recipe mapping and the memory estimate's inputs.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/packer.h"
#include "engine/presets.h"
#include "engine/recipe.h"
#include "pack/preset_job.h"
#include "pack/runner.h"

namespace varnello {
namespace {

using engine::ChannelSource;
using Kind = ChannelSource::Kind;

// The initialisers go by position, so these helpers depend on the field order of ChannelSource:
// kind, input index, channel, constant value, then two flags that stay off here. The input index
// points into the list of sizes, rasters or inputs handed over with the recipe.
ChannelSource file(std::size_t input) { return {Kind::Gray, input, 0, 0, false, false}; }
ChannelSource constant(std::uint16_t v) { return {Kind::Constant, 0, 0, v, false, false}; }
// A default source stands for a slot nobody filled. It is not the same as constant(0): in the size
// test below an empty slot brings in a 4096 x 4096 plane, while a constant brings in no size.
ChannelSource empty() { return {}; }

// Sets the depth alone and leaves the other options at their defaults. The depth is not checked
// here, so a bad one such as 12 reaches preset_job, which has to refuse it.
pack::PackOptions at_depth(int depth) {
  pack::PackOptions options;
  options.depth = depth;
  return options;
}

TEST(RecipeSize, ConstantsHaveNoSizeEmptySlotsCountAsTheBlankPlane) {
  // No size asked for, so recipe_size has to work one out from the channels and the inputs.
  const std::optional<Size> def;
  struct Case {
    std::vector<ChannelSource> channels;
    std::vector<Size> inputs;
    std::optional<Size> size;
    Size expected;
  };
  // With no size asked for, the smaller candidate wins: an 8192 source next to an empty slot gives
  // 4096, but next to constants it stays 8192. The 64 x 32 and 32 x 64 pair has equal areas and
  // must give 32 x 64. With constants alone the result is 4096 x 4096, and a requested 256 x 256
  // overrides a 100 x 50 source.
  const std::vector<Case> cases = {
      {{file(0), constant(1), constant(2)}, {{8192, 8192}}, def, {8192, 8192}},
      {{file(0), empty(), constant(2)}, {{8192, 8192}}, def, {4096, 4096}},
      {{file(0), file(1), constant(2)}, {{64, 32}, {32, 64}}, def, {32, 64}},
      {{constant(0), constant(0), constant(0)}, {}, def, {4096, 4096}},
      {{file(0), constant(0), constant(0), constant(1)}, {{100, 50}}, Size{256, 256}, {256, 256}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    engine::Recipe r;
    r.channels = cases[k].channels;
    r.size = cases[k].size;
    EXPECT_EQ(engine::recipe_size(r, cases[k].inputs), cases[k].expected);
  }
}

// Which maps can be made from sources still being decoded: those that read
// each source's rows as they make the same rows, and nothing before.
TEST(RowsFollowInputs, GrayAndColourChannelsAtTheirOwnSizeAndConstants) {
  // Channels count from 0, so channel(1, 3) is the alpha of the second input.
  const auto channel = [](std::size_t input, int c) { return ChannelSource{Kind::Channel, input, c, 0, false, false}; };
  const auto normal = ChannelSource{Kind::Normal, 0, 0, 0, false, false};
  // These serve as templates: the loop below takes their mode and size, never their pixels.
  const Raster gray(Mode::L, 64, 32), colour(Mode::RGB, 64, 32), alpha(Mode::RGBA, 64, 32), small(Mode::L, 32, 16),
      gray_alpha(Mode::LA, 64, 32);
  struct Case {
    const char* what;
    std::vector<ChannelSource> channels;
    std::vector<const Raster*> rasters;  // null: the 16-bit image
    int depth;
    std::optional<Size> size;
    bool follows;
  };
  // Asking for a size is no obstacle in itself: 64 x 32 equals the source and still follows, while
  // 32 x 16 would need resizing and does not. The colour raster follows when its channels are
  // picked one by one, but not when a gray value has to be made from it.
  const std::vector<Case> cases = {
      {"gray files and constants", {file(0), file(1), constant(7)}, {&gray, &gray}, 8, {}, true},
      {"colour channels, alpha included", {channel(0, 0), channel(0, 2), channel(1, 3)}, {&colour, &alpha}, 8, {}, true},
      {"an unfilled slot at the blank size", {file(0), empty(), empty()}, {&gray}, 8, Size{64, 32}, true},
      {"a colour file's gray value", {file(0), constant(0), constant(0)}, {&colour}, 8, {}, false},
      {"a gray and alpha file", {file(0), constant(0), constant(0)}, {&gray_alpha}, 8, {}, false},
      {"a source resized", {file(0), file(1), constant(0)}, {&gray, &small}, 8, {}, false},
      {"a size asked for", {file(0), constant(0), constant(0)}, {&gray}, 8, Size{32, 16}, false},
      {"16 bits", {file(0), constant(0), constant(0)}, {&gray}, 16, {}, false},
      {"a normal's component", {normal, constant(0), constant(0)}, {&colour}, 8, {}, false},
      {"a 16-bit source", {file(0), constant(0), constant(0)}, {nullptr}, 8, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::Recipe recipe;
    recipe.channels = c.channels;
    recipe.depth = c.depth;
    recipe.size = c.size;
    std::vector<engine::Input> inputs;
    for (const Raster* r : c.rasters) {
      // Builds a new raster of the same mode and size for each input. A null entry becomes a 64 x
      // 32 WideImage, the same size as the gray raster, so that case differs by its sample type
      // and not by a resize.
      inputs.push_back(r ? engine::Input(Raster(r->mode(), r->width(), r->height())) : engine::Input(engine::WideImage({64, 32}, 1)));
    }
    // The pointers are taken once inputs is complete. Taken during the loop above, they could be
    // left dangling when push_back moves the elements.
    std::vector<const engine::Input*> view;
    for (const engine::Input& in : inputs) view.push_back(&in);
    EXPECT_EQ(engine::rows_follow_inputs(recipe, view), c.follows);
  }
}

TEST(PresetJob, SlotsDerivedRolesAndMissingValues) {
  using R = engine::Role;
  using SK = pack::SourceSpec::Kind;
  // The preset is dereferenced unchecked, so name has to be an existing one; find_preset gives
  // null for others.
  const auto job = [](const char* name, std::map<R, std::filesystem::path> files, int depth = 8) {
    return pack::preset_job(*engine::find_preset(name), files, at_depth(depth));
  };
  // hdrp-mask from roughness alone: smoothness is the roughness file inverted.
  const pack::PackJob mask = job("hdrp-mask", {{R::Roughness, "r.png"}, {R::Height, "unused.png"}});
  // Stops the test here if the count is wrong, since the lines below index up to channel 3.
  ASSERT_EQ(mask.channels.size(), 4u);
  // The slots of hdrp-mask run metallic, AO, detail, smoothness, so index 3 is smoothness. The
  // height file has no slot in this preset and is passed over without an error.
  EXPECT_EQ(mask.channels[3].kind, SK::File);
  EXPECT_EQ(mask.channels[3].file, "r.png");
  EXPECT_TRUE(mask.channels[3].invert);
  EXPECT_EQ(mask.channels[0].kind, SK::Constant);
  EXPECT_EQ(mask.channels[1].value, 255);
  // Given both, smoothness is taken as it is.
  const pack::PackJob both = job("hdrp-mask", {{R::Roughness, "r.png"}, {R::Smoothness, "s.png"}});
  EXPECT_EQ(both.channels[3].file, "s.png");
  EXPECT_FALSE(both.channels[3].invert);
  // Missing values scale by 257 at 16 bits.
  const pack::PackJob ordp = job("ordp", {}, 16);
  ASSERT_EQ(ordp.channels.size(), 3u);
  // White is 255 * 257 = 65535, and the middle value 128 * 257 = 32896, so both ends of the 8-bit
  // range land on the ends of the 16-bit one.
  EXPECT_EQ(ordp.channels[0].value, 65535);
  EXPECT_EQ(ordp.channels[2].value, 128 * 257);
  EXPECT_THROW(pack::preset_job(*engine::find_preset("orm"), {}, at_depth(12)), std::invalid_argument);
  // Names match by case, and an unknown name gives null instead of throwing.
  EXPECT_EQ(engine::find_preset("ORM"), nullptr);
}

// Every preset's layout and what its channels hold with no file at all, as
// each engine's own documentation gives them. "0": a channel the engine
// does not read.
TEST(PresetTable, EveryPresetFollowsItsEnginesDocument) {
  struct Row {
    const char* name;
    const char* document;
    std::vector<std::string> channels;  // role, role.x / role.y for a normal's component
    std::vector<int> missing;           // each channel's value with no file, 8 bits
  };
  const std::vector<Row> table = {
      {"orm", "glTF 2.0 occlusionTexture (R) and metallicRoughnessTexture (G roughness, B metalness); Godot ORMMaterial3D",
       {"ao", "roughness", "metallic"}, {255, 255, 0}},
      {"ordp", "Unreal occlusion-roughness-displacement", {"ao", "roughness", "height"}, {255, 255, 128}},
      {"mra", "metallic-roughness-AO", {"metallic", "roughness", "ao"}, {0, 255, 255}},
      {"hdrp-mask", "Unity HDRP Mask and detail maps: Mask map (detail mask 255: detail shows everywhere)",
       {"metallic", "ao", "detail", "smoothness"}, {0, 255, 255, 128}},
      {"hdrp-detail", "Unity HDRP Mask and detail maps: Detail map (desaturated albedo, normal Y, smoothness, normal X)",
       {"albedo", "normal.y", "smoothness", "normal.x"}, {128, 128, 128, 128}},
      {"urp-metallic", "Unity URP: Assign a channel-packed texture to a URP material (B not used)",
       {"metallic", "ao", "0", "smoothness"}, {0, 255, 0, 128}},
  };
  // The loop visits the rows of the table, so a preset added without a row would go unnoticed but
  // for this count.
  ASSERT_EQ(engine::presets().size(), table.size());
  for (const Row& row : table) {
    SCOPED_TRACE(std::string(row.name) + ": " + row.document);
    const engine::Preset* preset = engine::find_preset(row.name);
    ASSERT_NE(preset, nullptr);
    std::vector<std::string> channels;
    // A missing slot means two things. Among the first three it is a channel that exists but is
    // not read, written as "0", as for B of urp-metallic. At index 3 it means the map has no
    // alpha, so nothing is added and orm ends with three names.
    for (std::size_t c = 0; c < 4; ++c) {
      const engine::Slot* slot = preset->slot(c);
      if (!slot) {
        if (c != 3) channels.push_back("0");
        continue;
      }
      std::string text(engine::role_name(slot->role));
      if (slot->part == engine::Part::NormalX) text += ".x";
      if (slot->part == engine::Part::NormalY) text += ".y";
      channels.push_back(text);
    }
    EXPECT_EQ(channels, row.channels);
    // One column of 8-bit values serves both depths, as the 16-bit ones are divided by 257 first.
    for (const int depth : {8, 16}) {
      const pack::PackJob job = pack::preset_job(*preset, {}, at_depth(depth));
      std::vector<int> values;
      for (const pack::SourceSpec& s : job.channels) {
        EXPECT_EQ(s.kind, pack::SourceSpec::Kind::Constant);
        values.push_back(depth == 16 ? s.value / 257 : s.value);
        if (depth == 16) {
          // The division alone would hide an inexact value: 32900 / 257 is also 128, but leaves a
          // remainder of 4.
          EXPECT_EQ(s.value % 257, 0);
        }
      }
      EXPECT_EQ(values, row.missing) << depth << " bits";
    }
    // Smoothness with only roughness given is the roughness file inverted, and back.
    for (const auto& [has, wanted] : {std::pair{engine::Role::Roughness, engine::Role::Smoothness},
                                      std::pair{engine::Role::Smoothness, engine::Role::Roughness}}) {
      // Looks for the slot holding the wanted role and ends at 4 if there is none. For orm the
      // smoothness search finds nothing and is skipped, while the roughness search stops at 1.
      std::size_t at = 0;
      while (at < 4 && !(preset->slot(at) && preset->slot(at)->role == wanted)) ++at;
      if (at == 4) continue;
      const pack::PackJob job = pack::preset_job(*preset, {{has, "given.png"}}, {});
      // Job channels keep the slot numbers, unread ones included, so a slot index can be used here
      // directly.
      const pack::SourceSpec& s = job.channels[at];
      EXPECT_EQ(s.kind, pack::SourceSpec::Kind::File);
      EXPECT_EQ(s.file, "given.png");
      EXPECT_TRUE(s.invert);
    }
  }
}

TEST(PackPreset, FailuresNameTheirStage) {
  using R = engine::Role;
  const engine::Preset& orm = *engine::find_preset("orm");
  // Runs the preset and turns the stage of the failure into a number that EXPECT_EQ can compare
  // and print. The result is -1 when nothing was thrown.
  const auto stage = [&](std::map<R, std::filesystem::path> files, const std::filesystem::path& out) {
    try {
      pack::pack_preset(orm, files, {}, out);
    } catch (const pack::PackError& e) {
      EXPECT_NE(std::string(e.what()), "");
      return static_cast<int>(e.stage());
    }
    return -1;
  };
  // None of these sources is created by the test. That a.gif is reported as a file type and not as
  // a missing input shows that its ending is judged before the file is opened.
  EXPECT_EQ(stage({{R::AO, "no-such-file.png"}}, "out.png"), static_cast<int>(pack::PackError::Stage::Input));
  EXPECT_EQ(stage({{R::AO, "a.gif"}}, "out.png"), static_cast<int>(pack::PackError::Stage::FileType));
  EXPECT_EQ(stage({}, "out.gif"), static_cast<int>(pack::PackError::Stage::Output));
  // The memory estimate has to look at the source, so a missing one fails here already, before any
  // packing.
  EXPECT_THROW(pack::job_memory(pack::preset_job(orm, {{R::AO, "no-such-file.png"}}, {}), "o.png"), pack::PackError);
}

}  // namespace
}  // namespace varnello
