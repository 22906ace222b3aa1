// The rules of recipes and presets that need no files: sizes, the
// preset-to-recipe mapping and the memory estimate's inputs.
#include <gtest/gtest.h>

#include "engine/packer.h"
#include "engine/recipe.h"
#include "pack/preset_job.h"
#include "pack/runner.h"

namespace varnello {
namespace {

using engine::ChannelSource;
using Kind = ChannelSource::Kind;

ChannelSource file(std::size_t input) { return {Kind::Gray, input, 0, 0, false, false}; }
ChannelSource constant(std::uint16_t v) { return {Kind::Constant, 0, 0, v, false, false}; }
ChannelSource empty() { return {}; }

TEST(RecipeSize, ConstantsHaveNoSizeEmptySlotsCountAsTheBlankPlane) {
  const std::optional<Size> def;
  struct Case {
    std::vector<ChannelSource> channels;
    std::vector<Size> inputs;
    std::optional<Size> size;
    Size expected;
  };
  const std::vector<Case> cases = {
      {{file(0), constant(1), constant(2)}, {{8192, 8192}}, def, {8192, 8192}},
      {{file(0), empty(), constant(2)}, {{8192, 8192}}, def, {4096, 4096}},
      {{file(0), file(1), constant(2)}, {{64, 32}, {32, 64}}, def, {32, 64}},
      {{constant(0), constant(0), constant(0)}, {}, def, {4096, 4096}},
      {{file(0), constant(0), constant(0), constant(1)}, {{100, 50}}, Size{256, 256}, {256, 256}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    engine::Recipe r{cases[k].channels, 8, cases[k].size};
    EXPECT_EQ(engine::recipe_size(r, cases[k].inputs), cases[k].expected);
  }
}

TEST(PresetJob, SlotsDerivedRolesAndMissingValues) {
  using R = engine::Role;
  using SK = pack::SourceSpec::Kind;
  const auto job = [](const char* name, std::map<R, std::filesystem::path> files, int depth = 8) {
    return pack::preset_job(*engine::find_preset(name), files, {depth, std::nullopt});
  };
  // hdrp-mask from roughness alone: smoothness is the roughness file inverted.
  const pack::PackJob mask = job("hdrp-mask", {{R::Roughness, "r.png"}, {R::Height, "unused.png"}});
  ASSERT_EQ(mask.channels.size(), 4u);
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
  EXPECT_EQ(ordp.channels[0].value, 65535);
  EXPECT_EQ(ordp.channels[2].value, 128 * 257);
  EXPECT_THROW(pack::preset_job(*engine::find_preset("orm"), {}, {12, std::nullopt}), std::invalid_argument);
  EXPECT_EQ(engine::find_preset("ORM"), nullptr);
  EXPECT_EQ(engine::presets().size(), 5u);
}

TEST(PackPreset, FailuresNameTheirStage) {
  using R = engine::Role;
  const engine::Preset& orm = *engine::find_preset("orm");
  const auto stage = [&](std::map<R, std::filesystem::path> files, const std::filesystem::path& out) {
    try {
      pack::pack_preset(orm, files, {}, out);
    } catch (const pack::PackError& e) {
      EXPECT_NE(std::string(e.what()), "");
      return static_cast<int>(e.stage());
    }
    return -1;
  };
  EXPECT_EQ(stage({{R::AO, "no-such-file.png"}}, "out.png"), static_cast<int>(pack::PackError::Stage::Input));
  EXPECT_EQ(stage({{R::AO, "a.gif"}}, "out.png"), static_cast<int>(pack::PackError::Stage::FileType));
  EXPECT_EQ(stage({}, "out.gif"), static_cast<int>(pack::PackError::Stage::Output));
  EXPECT_THROW(pack::job_memory(pack::preset_job(orm, {{R::AO, "no-such-file.png"}}, {}), "o.png"), pack::PackError);
}

}  // namespace
}  // namespace varnello
