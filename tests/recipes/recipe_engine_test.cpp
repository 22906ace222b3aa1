// The rules of recipes and presets that need no files: sizes, the
// preset-to-recipe mapping and the memory estimate's inputs.
#include <gtest/gtest.h>

#include "engine/packer.h"
#include "engine/recipe.h"
#include "tools/pack_run.h"

namespace varnello {
namespace {

using engine::ChannelSource;
using Kind = ChannelSource::Kind;

ChannelSource file(std::size_t input) { return {Kind::Gray, input, 0, 0, false, false}; }
ChannelSource constant(std::uint16_t v) { return {Kind::Constant, 0, 0, v, false, false}; }
ChannelSource empty() { return {}; }

TEST(RecipeSize, ConstantsHaveNoSizeEmptySlotsCountAsTheBlankPlane) {
  const std::string def = engine::build_resolutions().front();
  struct Case {
    std::vector<ChannelSource> channels;
    std::vector<Size> inputs;
    std::string resolution;
    Size expected;
  };
  const std::vector<Case> cases = {
      {{file(0), constant(1), constant(2)}, {{8192, 8192}}, def, {8192, 8192}},
      {{file(0), empty(), constant(2)}, {{8192, 8192}}, def, {4096, 4096}},
      {{file(0), file(1), constant(2)}, {{64, 32}, {32, 64}}, def, {32, 64}},
      {{constant(0), constant(0), constant(0)}, {}, def, {4096, 4096}},
      {{file(0), constant(0), constant(0), constant(1)}, {{100, 50}}, engine::build_resolutions()[1], {256, 256}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    engine::Recipe r{cases[k].channels, 8, cases[k].resolution};
    EXPECT_EQ(engine::recipe_size(r, cases[k].inputs), cases[k].expected);
  }
}

TEST(RecipeRun, ThePagesPackingIsARecipe) {
  // The page's packing and the same recipe give the same bytes, resizing included.
  Raster a(Mode::RGB, 37, 19), b(Mode::L, 20, 30);
  for (std::size_t i = 0; i < a.byte_size(); ++i) a.data()[i] = static_cast<std::uint8_t>(i * 37 % 251);
  for (std::size_t i = 0; i < b.byte_size(); ++i) b.data()[i] = static_cast<std::uint8_t>(i * 11 % 256);
  for (const std::string& res : {engine::build_resolutions()[0], engine::build_resolutions()[2]}) {
    const Raster page = engine::pack_channels({&a, nullptr, &b}, {0, 1, 0}, res);
    const engine::Input ia(a.clone()), ib(b.clone());
    const std::vector<const engine::Input*> inputs = {&ia, &ib};
    ChannelSource white = empty();
    white.white = true;
    const engine::Packed packed = engine::run_recipe({{file(0), white, file(1)}, 8, res}, inputs);
    const Raster& got = std::get<Raster>(packed);
    ASSERT_EQ(got.size(), page.size());
    EXPECT_TRUE(std::equal(page.bytes().begin(), page.bytes().end(), got.bytes().begin())) << res;
  }
}

TEST(PresetJob, SlotsDerivedRolesAndMissingValues) {
  using R = engine::Role;
  using SK = tools::SourceSpec::Kind;
  const auto job = [](const char* name, std::map<R, std::filesystem::path> files, int depth = 8) {
    return tools::preset_job(*engine::find_preset(name), files, {depth, "default"});
  };
  // hdrp-mask from roughness alone: smoothness is the roughness file inverted.
  const tools::PackJob mask = job("hdrp-mask", {{R::Roughness, "r.png"}, {R::Height, "unused.png"}});
  ASSERT_EQ(mask.channels.size(), 4u);
  EXPECT_EQ(mask.channels[3].kind, SK::File);
  EXPECT_EQ(mask.channels[3].file, "r.png");
  EXPECT_TRUE(mask.channels[3].invert);
  EXPECT_EQ(mask.channels[0].kind, SK::Constant);
  EXPECT_EQ(mask.channels[1].value, 255);
  // Given both, smoothness is taken as it is.
  const tools::PackJob both = job("hdrp-mask", {{R::Roughness, "r.png"}, {R::Smoothness, "s.png"}});
  EXPECT_EQ(both.channels[3].file, "s.png");
  EXPECT_FALSE(both.channels[3].invert);
  // Missing values scale by 257 at 16 bits.
  const tools::PackJob ordp = job("ordp", {}, 16);
  ASSERT_EQ(ordp.channels.size(), 3u);
  EXPECT_EQ(ordp.channels[0].value, 65535);
  EXPECT_EQ(ordp.channels[2].value, 128 * 257);
  EXPECT_THROW(tools::preset_job(*engine::find_preset("orm"), {}, {8, "1000x1000"}), std::invalid_argument);
  EXPECT_THROW(tools::preset_job(*engine::find_preset("orm"), {}, {12, "default"}), std::invalid_argument);
  EXPECT_EQ(engine::find_preset("ORM"), nullptr);
  EXPECT_EQ(engine::presets().size(), 5u);
}

TEST(PackPreset, FailuresNameTheirStage) {
  using R = engine::Role;
  const engine::Preset& orm = *engine::find_preset("orm");
  const auto stage = [&](std::map<R, std::filesystem::path> files, const std::filesystem::path& out) {
    try {
      tools::pack_preset(orm, files, {}, out);
    } catch (const tools::PackError& e) {
      EXPECT_NE(std::string(e.what()), "");
      return static_cast<int>(e.stage());
    }
    return -1;
  };
  EXPECT_EQ(stage({{R::AO, "no-such-file.png"}}, "out.png"), static_cast<int>(tools::PackError::Stage::Input));
  EXPECT_EQ(stage({{R::AO, "a.gif"}}, "out.png"), static_cast<int>(tools::PackError::Stage::FileType));
  EXPECT_EQ(stage({}, "out.gif"), static_cast<int>(tools::PackError::Stage::Output));
  EXPECT_THROW(tools::job_memory(tools::preset_job(orm, {{R::AO, "no-such-file.png"}}, {}), "o.png"), tools::PackError);
}

}  // namespace
}  // namespace varnello
